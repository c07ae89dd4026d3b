#include "TimecodeText.h"

#include <cmath>

namespace
{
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
        case FrameRate::fps25:
        default:
            return "25 FPS";
    }
}

std::string frameRateText (FrameRate rate, double speed)
{
    auto text = frameRateText (rate);
    if (!(std::abs (speed - 1.0) > 0.005) || !(speed < 100.0))
        return text;
    // Two decimals by hand: no locale may turn the point into a comma.
    const auto hundredths = static_cast<long> (std::lround (speed * 100.0));
    if (hundredths == 100)
        return text; // "x1.00" would say nothing
    const auto fraction = hundredths % 100;
    return text + " x" + std::to_string (hundredths / 100) + "." + (fraction < 10 ? "0" : "") + std::to_string (fraction);
}
