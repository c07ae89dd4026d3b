#include "TimecodeText.h"

namespace
{
juce::String twoDigits (int32_t v) { return juce::String (v).paddedLeft ('0', 2); }
} // namespace

juce::String formatTimecode (Timecode t, FrameRate rate)
{
    return twoDigits (t.hours) + ":" + twoDigits (t.minutes) + ":" + twoDigits (t.seconds) +
           (rate == FrameRate::fps2997DropFrame ? ";" : ":") + twoDigits (t.frames);
}

juce::String frameRateText (FrameRate rate)
{
    switch (rate)
    {
        case FrameRate::fps24:
            return "24 FPS";
        case FrameRate::fps2997DropFrame:
            return "29.97 DF";
        case FrameRate::fps30:
            return "30 FPS";
        case FrameRate::fps25:
        default:
            return "25 FPS";
    }
}
