#pragma once

#include "../timecode/Timecode.h"

#include <array>
#include <cstdint>

inline constexpr int artTimecodePacketSize = 19;

// ArtTimeCode (OpTimeCode 0x9700, protocol version 14). Type: 0 = film 24, 1 = EBU 25,
// 2 = drop-frame 29.97, 3 = SMPTE 30 fps (the FrameRate values).
inline constexpr std::array<uint8_t, artTimecodePacketSize> makeArtTimecodePacket (Timecode t, FrameRate rate = FrameRate::fps25) noexcept
{
    return { 'A',
             'r',
             't',
             '-',
             'N',
             'e',
             't',
             0x00,
             0x00,
             0x97, // OpCode, low byte first
             0x00,
             0x0E, // protocol version 14
             0x00,
             0x00, // filler, stream 0
             static_cast<uint8_t> (t.frames),
             static_cast<uint8_t> (t.seconds),
             static_cast<uint8_t> (t.minutes),
             static_cast<uint8_t> (t.hours),
             static_cast<uint8_t> (rate) };
}
