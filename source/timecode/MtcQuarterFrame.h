#pragma once

#include "Timecode.h"

#include <cstdint>

// What the signal path puts into each MTC quarter frame it makes.

// MIDI Time Code rate codes: 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30 fps (the FrameRate values).
constexpr uint8_t mtcRateCode (FrameRate rate) noexcept { return static_cast<uint8_t> (rate) & 3; }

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
