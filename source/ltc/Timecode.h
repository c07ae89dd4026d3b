#pragma once

#include <cstdint>

// Time of day at a fixed 25 frames per second, no drop-frame counting.
// Field order is part of the event layout: hours, minutes, seconds, frames.
struct Timecode
{
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t frames = 0;
};

inline constexpr int32_t framesPerSecond = 25;
inline constexpr int32_t framesPerMinute = 1500;
inline constexpr int32_t framesPerHour = 90000;
inline constexpr int32_t framesPerDay = 2160000;

// Frames since midnight. Callers pass only valid Timecodes, so the result is 0..2159999.
constexpr int32_t toFrameIndex (Timecode t) noexcept { return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 25 + t.frames; }

// Any 64-bit index wraps into the day (floored modulo), so the result is always valid.
constexpr Timecode fromFrameIndex (int64_t n) noexcept
{
    const auto r = static_cast<int32_t> (((n % framesPerDay) + framesPerDay) % framesPerDay);
    return { (r / framesPerHour) % 24, (r / framesPerMinute) % 60, (r / framesPerSecond) % 60, r % framesPerSecond };
}

// Shortest distance between two frame indices around the 24-hour circle, 0..1080000.
constexpr int32_t frameDistance (int32_t a, int32_t b) noexcept
{
    const int32_t d = a > b ? a - b : b - a;
    return d < framesPerDay - d ? d : framesPerDay - d;
}

constexpr Timecode framesAfter (Timecode t, int64_t k) noexcept { return fromFrameIndex (static_cast<int64_t> (toFrameIndex (t)) + k); }

constexpr Timecode nextFrame (Timecode t) noexcept { return framesAfter (t, 1); }
