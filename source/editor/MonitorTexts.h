#pragma once

#include "../timeline/MonitorStatus.h"
#include "../timeline/TimecodeSource.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The words the window shows and their colours, apart from the painting so that
// they can be checked (and shown without a window).
struct ColouredText
{
    juce::String text;
    uint32_t argb = 0;
};

// The state word under the timecode: "LTC LOCKED" ("MTC LOCKED", "ART-NET LOCKED" as the source
// in use is), "FREEWHEEL" or "NO SIGNAL".
ColouredText syncStateLabel (SyncState state, TimecodeSource source = TimecodeSource::ltc);

// The line under the subtitle while the source is not LTC alone: the source in use and where it
// comes from; in its place, plainly, an input that cannot be had or a loop of the monitor's own
// Art-Net into its input.
ColouredText sourceLine (uint8_t inUse, const juce::String& from, const juce::String& problem, bool ownLoop);

// Beside "NO SIGNAL" when the input carries something that cannot be read, so that it is not
// taken for an empty input: "input -38 dBFS, not read". Empty in the other states, and when the
// input's peak (linear) lies below the floor that noise stays under.
juce::String inputLevelNote (SyncState state, float inputLevel);

// The MTC line: whether the route is enabled, whether its port is open, and the port's name.
ColouredText mtcStatusLine (bool enabled, bool open, const juce::String& portName);

// The status line under the controls.
juce::String outputStatusLine (uint32_t artNetPackets, uint32_t mtcMessages, bool midiOpen, uint32_t dropped);

// The Art-Net switch's label with the port packets go to ("ART-NET TC  [UDP 6454]").
juce::String artNetToggleText (int port);

// The hint under the MTC controls: the MIDI routes that exist on this platform.
juce::String mtcRoutesHint();

// The outputs' offsets where one is not zero ("offset: Art-Net +3, MTC -2 frames"); empty when both are.
juce::String offsetsLine (int artNetOffsetFrames, int mtcOffsetFrames);
