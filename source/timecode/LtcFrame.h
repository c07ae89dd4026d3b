#pragma once

#include "Timecode.h"

#include <array>
#include <cstddef>
#include <cstdint>

// One 80-bit LTC frame, one cell per bit (0 or 1); cell 0 is sent first.
struct LtcFrame
{
    std::array<uint8_t, 80> cells {};
};

// Cells 64..79, cell 64 first.
inline constexpr const char* ltcSyncWord = "0011111111111101";

// Cell 10 flags drop-frame counting. The cell that keeps every frame starting at the same
// polarity is 59 at 25 fps and 27 at the other rates.
inline constexpr int ltcDropFrameCell = 10;

LtcFrame encodeLtcFrame (Timecode t, FrameRate rate = FrameRate::fps25) noexcept;

// True for a frame whose sync word and fields are valid at 25 fps; `out` is written only then.
bool decodeLtcFrame (const LtcFrame& frame, Timecode& out) noexcept;

// The same for any rate read (frame numbers up to 29), with the drop-frame flag. Which
// rate the frame belongs to is for the decoder to find out.
bool decodeLtcFrame (const LtcFrame& frame, Timecode& out, bool& dropFrameFlag) noexcept;
