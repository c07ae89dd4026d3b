#pragma once

#include "../timecode/MtcQuarterFrame.h"

#include <array>
#include <cstdint>

// MIDI Time Code messages as they leave on a MIDI output.
inline constexpr std::array<uint8_t, 2> makeMtcQuarterFrame (uint8_t piece, uint8_t nibble) noexcept
{
    return { 0xF1, static_cast<uint8_t> ((piece * 16 + nibble) & 0xFF) };
}

// The universal real-time "full message", device 0x7F (all call).
inline constexpr std::array<uint8_t, 10> makeMtcFullFrame (Timecode t, FrameRate rate = FrameRate::fps25) noexcept
{
    return { 0xF0,
             0x7F,
             0x7F,
             0x01,
             0x01,
             static_cast<uint8_t> ((t.hours & 0x1F) | (mtcRateCode (rate) << 5)),
             static_cast<uint8_t> (t.minutes),
             static_cast<uint8_t> (t.seconds),
             static_cast<uint8_t> (t.frames),
             0xF7 };
}

// Quarter-frame piece `piece` made at frame `at` (pieces 4 to 7 leave in the frame after the
// one their set describes), for a receiver `offsetFrames` frames on.
inline constexpr std::array<uint8_t, 2> makeMtcQuarterFrame (uint8_t piece, Timecode at, FrameRate rate, int32_t offsetFrames) noexcept
{
    const Timecode set = offsetTimecode (at, rate, offsetFrames - (piece >= 4 ? 1 : 0));
    return makeMtcQuarterFrame (piece, mtcQuarterFrameNibble (piece, set, rate));
}
