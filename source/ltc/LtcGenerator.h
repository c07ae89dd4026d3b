#pragma once

#include "LtcFrame.h"
#include "Timecode.h"

#include <cstdint>

// Produces clean 25 fps biphase-mark LTC, one sample at a time, as a square wave
// of +/-0.5. The system's own running clock: it counts on by itself through a
// freewheel. Audio thread only.
struct LtcGenerator
{
    double sampleRate = 48000.0;
    double cellIncrement = 2000.0 / 48000.0;
    double cellPhase = 0.0;
    int32_t cellIndex = 0;
    bool midCellToggled = false;
    bool cellStartToggled = false;
    bool running = false;
    float level = -1.0f;
    Timecode timecode{};
    LtcFrame frame{};

    void reset (double rate) noexcept;
    void startAt (Timecode t) noexcept;
    void stop() noexcept;
    float nextSample() noexcept;
};
