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
    Timecode lastTimecode {};
    LtcFrame bitHistory {};

    // Derived from sampleRate at reset, so the per-sample path does no conversions.
    // floor (sampleRate * 0.08): a successor must arrive sooner to continue the run.
    uint64_t continuityWindow = 3840;
    // floor (sampleRate * 0.16): lock is lost after longer than this without a valid frame.
    uint64_t lockTimeout = 7680;

    void reset (double rate) noexcept;

    void processSample (float x) noexcept
    {
        ++sampleCount;

        // NaN fails both comparisons and so counts as inside the dead band.
        const int32_t s = x > 0.04f ? 1 : (x < -0.04f ? -1 : 0);
        if (s != 0 && s != lastPolarity)
            handleEdge (s);

        // Only a locked decoder has a frame to time out from.
        if (locked && sampleCount - lastFrameSample > lockTimeout)
            locked = false;
    }

    void pushBit (uint8_t bit) noexcept;

private:
    void handleEdge (int32_t polarity) noexcept;
};
