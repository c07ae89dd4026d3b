/*
 * Turns a time of day and a frame rate into display text, each field padded or cut to two digits.
 */
#include "TimecodeText.h"

namespace
{
// The remainder after dividing by 100 is split into tens and units, so 7 gives "07" and 123 gives
// "23".
void appendTwoDigits (std::string& out, int32_t v)
{
    // Fields of a valid Timecode are 0..59; anything else still shows its last two digits.
    const auto u = static_cast<uint32_t> (v < 0 ? -v : v) % 100u;
    out += static_cast<char> ('0' + u / 10);
    out += static_cast<char> ('0' + u % 10);
}
} // namespace

std::string formatTimecode (Timecode t, FrameRate rate)
{
    std::string out;
    out.reserve (11);
    appendTwoDigits (out, t.hours);
    out += ':';
    appendTwoDigits (out, t.minutes);
    out += ':';
    appendTwoDigits (out, t.seconds);
    out += rate == FrameRate::fps2997DropFrame ? ';' : ':';
    appendTwoDigits (out, t.frames);
    return out;
}

std::string frameRateText (FrameRate rate)
{
    switch (rate)
    {
        case FrameRate::fps24:
            return "24 FPS";
        case FrameRate::fps2997DropFrame:
            return "29.97 DF";
        case FrameRate::fps30:
            return "30 FPS";
        // A value outside the four rates also reads as 25.
        case FrameRate::fps25:
        default:
            return "25 FPS";
    }
}
