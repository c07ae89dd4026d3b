#pragma once

#include "../core/MonitorProcessor.h"

#include <functional>

// The Options menu's "Timecode source...": the source, the backup, how long the main must hold
// its lock to take back over, and where MTC and Art-Net come in. What it cannot take, or an input
// that cannot be had, is named and the rest kept.
namespace sourcedialog
{
// `current` gives the processor when the dialog opens and again when it is answered (the
// Options menu's reset may have made another meanwhile).
void show (std::function<MonitorProcessor*()> current, juce::AudioDeviceManager& devices);
} // namespace sourcedialog
