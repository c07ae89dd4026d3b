#pragma once

#include "../ltc/Timecode.h"

#include <array>
#include <cstdint>

// MIDI Time Code rate codes: 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30 fps (the FrameRate values).
constexpr uint8_t mtcRateCode (FrameRate rate) noexcept { return static_cast<uint8_t> (rate) & 3; }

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

// Data value of quarter-frame piece 0..7 describing `t`; piece 7 also carries the rate.
inline constexpr uint8_t mtcQuarterFrameNibble (int piece, Timecode t, FrameRate rate = FrameRate::fps25) noexcept
{
    switch (piece)
    {
        case 0:
            return static_cast<uint8_t> (t.frames & 0x0F);
        case 1:
            return static_cast<uint8_t> ((t.frames >> 4) & 0x01);
        case 2:
            return static_cast<uint8_t> (t.seconds & 0x0F);
        case 3:
            return static_cast<uint8_t> ((t.seconds >> 4) & 0x03);
        case 4:
            return static_cast<uint8_t> (t.minutes & 0x0F);
        case 5:
            return static_cast<uint8_t> ((t.minutes >> 4) & 0x03);
        case 6:
            return static_cast<uint8_t> (t.hours & 0x0F);
        default:
            return static_cast<uint8_t> (((t.hours >> 4) & 0x01) | (mtcRateCode (rate) << 1));
    }
}
