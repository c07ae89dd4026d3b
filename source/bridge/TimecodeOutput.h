#pragma once

#include "../timeline/OutputEvent.h"
#include "OutputSettings.h"

#include <cstdint>

namespace orvoltc
{
// One route the bridge sends timecode on (Art-Net, MIDI Time Code). Owned by the bridge's
// worker and used on its thread only; the worker keeps each route's events waiting for their time.
class TimecodeOutput
{
public:
    virtual ~TimecodeOutput() = default;

    // Once a pass, before any of its events leave: the settings the route sends with. A route
    // opens, closes or opens again here.
    virtual void follow (const OutputSettings& settings, double now) = 0;

    // Whether an event is this route's.
    virtual bool takes (const OutputEvent& event) const noexcept = 0;

    // How much earlier than its time the route needs an event (it places messages itself);
    // 0 for a route that sends at once.
    virtual double leadSeconds() const noexcept { return 0.0; }

    // When an event with a time leaves, from that time: the route's trim, less its lead.
    virtual double sendShiftSeconds() const noexcept = 0;

    virtual void send (const OutputEvent& event) = 0;

    // What was made ahead for input sample `fromSample` and after it no longer holds; the
    // worker has taken it out of the route's line, a route that holds some itself does so too.
    virtual void withdraw (uint64_t /*fromSample*/) noexcept {}
};
} // namespace orvoltc
