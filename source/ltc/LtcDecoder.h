#pragma once

#include "LtcFrame.h"
#include "Timecode.h"

#include <cstdint>

// Turns the samples of one channel into decoded 25 fps LTC frames and a lock flag.
// Biphase-mark is recognised by the time between polarity changes only, so an
// inverted signal decodes exactly like the original. Audio thread only.
struct LtcDecoder
{
    double sampleRate = 48000.0;
    double halfBitSamples = 12.0;
    uint64_t sampleCount = 0;
    uint64_t lastEdgeSample = 0;
    uint64_t lastFrameSample = 0;
    int32_t lastPolarity = 0;
    int32_t bitsFilled = 0;
    int32_t consecutiveFrames = 0;
    bool halfBitPending = false;
    bool haveFrame = false;
    bool locked = false;
    Timecode lastTimecode{};
    LtcFrame bitHistory{};

    void reset (double rate) noexcept;
    void processSample (float x) noexcept;
    void pushBit (uint8_t bit) noexcept;

    // floor (sampleRate * 0.08): a successor must arrive sooner to continue the run.
    uint64_t continuityWindow() const noexcept { return static_cast<uint64_t> (sampleRate * 0.08); }
    // floor (sampleRate * 0.16): lock is lost after longer than this without a valid frame.
    uint64_t lockTimeout() const noexcept { return static_cast<uint64_t> (sampleRate * 0.16); }
};
