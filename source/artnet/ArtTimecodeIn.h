#pragma once

#include "../timecode/Timecode.h"

#include <cstddef>
#include <cstdint>

// Reads an ArtTimeCode packet: "Art-Net\0", OpCode 0x9700 (low byte first), protocol version at
// least 14 (high byte first), two bytes we do not need (filler, stream), then frames, seconds,
// minutes, hours and Type (0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30: the FrameRate values).
struct ArtTimecodeIn
{
    enum class Verdict : uint8_t
    {
        timecode,
        tooShort,
        notArtNet,
        otherOpCode, // another Art-Net packet: not for us, and not wrong
        oldProtocol,
        badType,
        outOfRange // no such frame at its rate
    };

    Verdict verdict = Verdict::tooShort;
    Timecode frame {};
    FrameRate rate = FrameRate::fps25;
};

inline constexpr int artTimecodeInSize = 19;

inline ArtTimecodeIn readArtTimecode (const uint8_t* p, size_t size) noexcept
{
    using V = ArtTimecodeIn::Verdict;
    ArtTimecodeIn in;
    constexpr uint8_t id[8] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0 };
    if (p == nullptr || size < 10)
        return in;
    for (size_t i = 0; i < 8; ++i)
        if (p[i] != id[i])
            return in.verdict = V::notArtNet, in;
    if (p[8] != 0x00 || p[9] != 0x97)
        return in.verdict = V::otherOpCode, in;
    if (size < static_cast<size_t> (artTimecodeInSize))
        return in; // too short
    if ((p[10] << 8 | p[11]) < 14)
        return in.verdict = V::oldProtocol, in;
    if (p[18] > 3)
        return in.verdict = V::badType, in;
    in.rate = static_cast<FrameRate> (p[18]);
    in.frame = { p[17], p[16], p[15], p[14] };
    in.verdict = isValidAt (in.frame, in.rate) ? V::timecode : V::outOfRange;
    return in;
}
