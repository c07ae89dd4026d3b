#pragma once

#include "MidiOutputs.h"

#include <memory>

namespace orvoltc
{
// The app's own JACK MIDI output ("Orvo LTC Monitor MTC:mtc"), for other JACK and PipeWire
// clients to connect to. Each message is written into the JACK cycle at the sample of its
// due time; one whose time has passed goes at the start of the next cycle, in order.
// The JACK library is loaded when first needed, so the app runs where it is missing.
namespace jackmidi
{
// Whether a JACK server runs now (the library loads and a client can connect).
bool serverRunning();

// The route, or null without a JACK server.
std::unique_ptr<MidiOutputPort> open();
} // namespace jackmidi
} // namespace orvoltc
