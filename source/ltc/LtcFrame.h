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

LtcFrame encodeLtcFrame (Timecode t) noexcept;

// True for a frame whose sync word and fields are valid; `out` is written only then.
bool decodeLtcFrame (const LtcFrame& frame, Timecode& out) noexcept;
