#pragma once

#include "../timeline/FrameStart.h"

#include <array>
#include <cstdint>

// Reads MIDI Time Code as the MIDI Time Code standard has it. A set of eight quarter frames,
// pieces 0 to 7 in order, describes the frame whose start piece 0 marked; the next piece 0 then
// marks the start of that frame plus two, and is taken as that frame's start. A set with a
// piece missing, repeated or out of order is not used, so a source playing backwards (pieces
// 7 to 0) gives nothing. A full frame is a position (a locate), taken at once. Messages other
// than these are ignored. One thread only; no allocation.
class MtcAssembler
{
public:
    enum class Result
    {
        none,       // nothing to take (yet)
        frameStart, // `frameStart()` holds a frame start
        ignored,    // not MTC
        broken      // a set broken, or a full frame that names no frame
    };

    // One whole MIDI message, received at `time` (steady-clock seconds).
    Result take (const uint8_t* bytes, int size, double time) noexcept;

    const FrameStart& frameStart() const noexcept { return made; }

    // Starts afresh, as after a gap in what was received.
    void restart() noexcept { expectedPiece = -1; }

private:
    Result takeQuarterFrame (uint8_t data, double time) noexcept;

    std::array<uint8_t, 8> nibbles {};
    int expectedPiece = -1; // -1: waiting for a piece 0
    bool setComplete = false;
    Timecode setFrame {};
    FrameRate setRate = FrameRate::fps25;
    FrameStart made;
};
