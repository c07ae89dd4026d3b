#pragma once

#include "LtcFrame.h"
#include "Timecode.h"

#include <cstdint>

// Turns the samples of one channel into decoded LTC frames, their rate and a lock flag.
// Biphase-mark is recognised by the time between polarity changes only, so an
// inverted signal decodes exactly like the original. The rate comes from the signal
// itself: the time from one frame to the next tells 24, 25 and 30 apart, and the
// drop-frame flag 30 from 29.97 drop-frame. Audio thread only.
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
    // The rate of the current run of frames, known from its second frame on (so always while locked).
    bool rateKnown = false;
    FrameRate rate = FrameRate::fps25;
    Timecode lastTimecode {};
    LtcFrame bitHistory {};

    // Derived from sampleRate at reset, so the per-sample path does no conversions.
    // floor (sampleRate * 0.08): a successor must arrive sooner to continue the run.
    uint64_t continuityWindow = 3840;
    // floor (sampleRate * 0.16): lock is lost after longer than this without a valid frame.
    uint64_t lockTimeout = 7680;
    // Frame lengths in samples that stand for 24, 25 and 30 (also 29.97) fps: within 2 %.
    double shortestFrame[3] { 1960.8, 1882.4, 1568.6 };
    double longestFrame[3] { 2040.9, 1959.2, 1632.7 };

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
    // 24, 25 or 30 for a frame of that many samples, 0 when it stands for none of them.
    int nominalRateOfFrame (double samples) const noexcept;
};
