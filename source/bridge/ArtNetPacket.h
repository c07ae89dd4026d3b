#pragma once

#include "../ltc/Timecode.h"

#include <array>
#include <cstdint>

inline constexpr int artTimecodePacketSize = 19;

// ArtTimeCode (OpTimeCode 0x9700, protocol version 14), type 1 = EBU 25 fps.
inline constexpr std::array<uint8_t, artTimecodePacketSize> makeArtTimecodePacket (Timecode t) noexcept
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
             0x01 };
}
