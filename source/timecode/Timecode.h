#pragma once

#include <cstdint>

// Time of day as LTC carries it. Field order is part of the event layout: hours,
// minutes, seconds, frames.
struct Timecode
{
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t frames = 0;

    friend bool operator== (const Timecode&, const Timecode&) = default;
};

// The LTC frame rates read and sent. The values are the ArtTimeCode "Type" and the
// MIDI Time Code rate code for the same rate.
enum class FrameRate : uint8_t
{
    fps24 = 0,
    fps25 = 1,
    fps2997DropFrame = 2, // 30000/1001 frames a second, frame numbers 00 and 01 skipped as below
    fps30 = 3
};

inline constexpr int32_t framesPerSecond = 25;
inline constexpr int32_t framesPerMinute = 1500;
inline constexpr int32_t framesPerHour = 90000;
inline constexpr int32_t framesPerDay = 2160000;

// Frame numbers a second counts through: 24, 25 or 30 (drop-frame counts like 30).
constexpr int32_t framesPerSecondAt (FrameRate r) noexcept { return r == FrameRate::fps24 ? 24 : (r == FrameRate::fps25 ? 25 : 30); }

// Frames a real second holds: 24, 25, 30000/1001 or 30.
constexpr double exactFramesPerSecond (FrameRate r) noexcept
{
    return r == FrameRate::fps2997DropFrame ? 30000.0 / 1001.0 : static_cast<double> (framesPerSecondAt (r));
}

// Drop-frame counting: frame numbers 00 and 01 are skipped at the start of every minute
// except minutes 00, 10, 20, 30, 40 and 50, which gives 17982 frames in ten minutes.
inline constexpr int32_t dropFramesPerTenMinutes = 17982;
inline constexpr int32_t dropFramesPerMinute = 1798;

constexpr int32_t framesPerDayAt (FrameRate r) noexcept
{
    return r == FrameRate::fps2997DropFrame ? dropFramesPerTenMinutes * 6 * 24 : framesPerSecondAt (r) * 86400;
}

// Whether a Timecode names a frame that exists at the rate.
constexpr bool isValidAt (Timecode t, FrameRate r) noexcept
{
    if (t.hours < 0 || t.hours > 23 || t.minutes < 0 || t.minutes > 59 || t.seconds < 0 || t.seconds > 59 || t.frames < 0 ||
        t.frames >= framesPerSecondAt (r))
        return false;
    return !(r == FrameRate::fps2997DropFrame && t.seconds == 0 && t.frames < 2 && t.minutes % 10 != 0);
}

// Frames since midnight. Callers pass only valid Timecodes, so the result is 0..2159999.
constexpr int32_t toFrameIndex (Timecode t) noexcept { return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 25 + t.frames; }

// Frames since midnight at the rate, for a Timecode valid at that rate.
constexpr int32_t toFrameIndex (Timecode t, FrameRate r) noexcept
{
    if (r == FrameRate::fps25)
        return toFrameIndex (t);
    const int32_t counted = ((t.hours * 60 + t.minutes) * 60 + t.seconds) * framesPerSecondAt (r) + t.frames;
    if (r != FrameRate::fps2997DropFrame)
        return counted;
    const int32_t totalMinutes = t.hours * 60 + t.minutes;
    return counted - 2 * (totalMinutes - totalMinutes / 10);
}

// Any 64-bit index wraps into the day (floored modulo), so the result is always valid.
constexpr Timecode fromFrameIndex (int64_t n) noexcept
{
    const auto r = static_cast<int32_t> (((n % framesPerDay) + framesPerDay) % framesPerDay);
    return { (r / framesPerHour) % 24, (r / framesPerMinute) % 60, (r / framesPerSecond) % 60, r % framesPerSecond };
}

constexpr Timecode fromFrameIndex (int64_t n, FrameRate r) noexcept
{
    if (r == FrameRate::fps25)
        return fromFrameIndex (n);
    const int64_t day = framesPerDayAt (r);
    auto index = static_cast<int32_t> (((n % day) + day) % day);
    if (r == FrameRate::fps2997DropFrame)
    {
        // Put the skipped numbers back in, then count as at 30.
        const int32_t tens = index / dropFramesPerTenMinutes;
        const int32_t within = index % dropFramesPerTenMinutes;
        index += 18 * tens + (within < 2 ? 0 : 2 * ((within - 2) / dropFramesPerMinute));
    }
    const int32_t fps = framesPerSecondAt (r);
    return { index / (fps * 3600), (index / (fps * 60)) % 60, (index / fps) % 60, index % fps };
}

// Shortest distance between two frame indices around the 24-hour circle, 0..1080000.
constexpr int32_t frameDistance (int32_t a, int32_t b) noexcept
{
    const int32_t d = a > b ? a - b : b - a;
    return d < framesPerDay - d ? d : framesPerDay - d;
}

constexpr int32_t frameDistance (int32_t a, int32_t b, FrameRate r) noexcept
{
    const int32_t day = framesPerDayAt (r);
    const int32_t d = a > b ? a - b : b - a;
    return d < day - d ? d : day - d;
}

constexpr Timecode framesAfter (Timecode t, int64_t k) noexcept { return fromFrameIndex (static_cast<int64_t> (toFrameIndex (t)) + k); }

constexpr Timecode framesAfter (Timecode t, int64_t k, FrameRate r) noexcept
{
    return fromFrameIndex (static_cast<int64_t> (toFrameIndex (t, r)) + k, r);
}

constexpr Timecode nextFrame (Timecode t) noexcept { return framesAfter (t, 1); }

// The time an output sends: `offsetFrames` whole frames after `t`, around the day at its rate.
constexpr Timecode offsetTimecode (Timecode t, FrameRate rate, int32_t offsetFrames) noexcept
{
    return offsetFrames == 0 ? t : framesAfter (t, offsetFrames, rate);
}
