#pragma once

#include "../timecode/LtcFrame.h"
#include "../timecode/Timecode.h"
#include "../timeline/SourceReader.h"

#include <cstdint>

// Turns the samples of one channel into decoded LTC frames, their rate, their speed and
// a lock flag. Biphase-mark is recognised by the time between polarity changes only, so
// an inverted signal decodes exactly like the original; the bit period is followed, so
// sources from 0.75x to 1.3x of their rate decode. The rate comes from the signal
// itself: a frame of exactly a rate's length, the frame numbers (a 25 or a wrap after
// 23 or 24) and the drop-frame flag. A source off its nominal speed is only taken at
// a rate its own numbers prove, never at an earlier source's. Audio thread only.
struct LtcDecoder
{
    // Candidate rates of a run, as a set.
    enum RateBit : uint8_t
    {
        bit24 = 1,
        bit25 = 2,
        bit30 = 4,
        bitDropFrame = 8
    };

    double sampleRate = 48000.0;
    double halfBitSamples = 12.0; // at 25 fps and exact speed
    // Samples inside +/- this leave the polarity as it is: hysteresis against noise. Loud
    // LTC is read against the fixed band; a conditioned, quieter copy against one set by its level.
    float deadBand = defaultDeadBand;
    double bitPeriod = 24.0;  // followed: the length of a whole bit of the signal
    double pendingHalf = 0.0; // the first half of a 1 bit, while one is pending
    uint64_t sampleCount = 0;
    uint64_t lastEdgeSample = 0;
    uint64_t lastFrameSample = 0;
    int32_t lastPolarity = 0;
    int32_t bitsFilled = 0;
    int32_t consecutiveFrames = 0;
    bool halfBitPending = false;
    int32_t unconfirmedPolarity = 0; // a crossing not yet confirmed (deglitched reading only)
    uint64_t unconfirmedSample = 0;
    double bitStart = 0.0; // where the bit clock has the current bit begin (deglitched reading only)
    // Samples from the last edge of the frame taken last to the sample it was taken on: 0 for
    // the straight reading, the time an edge takes to be confirmed for the deglitched one.
    uint64_t frameAge = 0;
    uint64_t edgeAge = 0;
    // A bit period other than the followed one, suggested by an interval outside the
    // followed bands: taken only once enough intervals fit it that noise cannot have made
    // them (0 while none is being tried).
    double probePeriod = 0.0;
    double probeSum = 0.0; // the bit periods the fitting intervals give, added up
    double probePendingShort = 0.0;
    int32_t probeIntervals = 0;
    int32_t probeShorts = 0;
    int32_t probeLongs = 0;
    bool bitsBrokenSinceFrame = false; // the time since the last frame spans a disturbance
    // Set for a reading of a conditioned, lossy copy: a disturbance costs the frames it hit,
    // not the lock, which then holds until a frame breaks the count or none comes in time.
    bool holdsThroughLostFrames = false;
    // A locked run as it stood before a frame broke it (holding reading only).
    struct Run
    {
        Timecode timecode {};
        uint64_t frameSample = 0;
        double frameSamples = 0.0;
        int32_t consecutiveFrames = 0;
        FrameRate rate = FrameRate::fps25;
        bool rateKnown = false;
        uint8_t candidates = 0, preferred = 0;
    };
    Run brokenRun {};
    bool haveBrokenRun = false;
    bool haveFrame = false;
    bool locked = false;
    // The rate of the current run of frames: known once its numbers or its length leave
    // one rate (never before its second frame), so always while locked.
    bool rateKnown = false;
    FrameRate rate = FrameRate::fps25;
    // The rates every frame of the run fits by its number and flag: only ever narrowed.
    uint8_t candidates = 0;
    // Of those, the rates whose exact frame length the run started with (or changed to at
    // once): the rate until its numbers contradict it.
    uint8_t preferred = 0;
    // Samples per frame of the run, smoothed; 0 until the run has a measured frame.
    double frameSamples = 0.0;
    double lastLength = 0.0; // the last frame's own length; 0 when it had none
    Timecode lastTimecode {};
    LtcFrame bitHistory {};

    // Derived from sampleRate at reset, so the per-sample path does no conversions.
    // floor (sampleRate * 0.08): a successor must arrive sooner to continue the run.
    uint64_t continuityWindow = 3840;
    // floor (sampleRate * 0.16): lock is lost after longer than this without a valid frame.
    uint64_t lockTimeout = 7680;
    // The bit lengths of the slowest and the fastest source read (with a margin).
    double shortestBit = 14.0;
    double longestBit = 36.7;

    // How near a frame's length must be to a rate's to count as that rate at its own speed:
    // wide enough for 29.97 counted like 30 and for the jitter of a frame's last edge.
    static constexpr float defaultDeadBand = 0.04f;
    static constexpr double nominalTolerance = SourceReader::nominalTolerance;
    static constexpr double slowestSpeed = SourceReader::slowestSpeed;
    static constexpr double fastestSpeed = SourceReader::fastestSpeed;
    // Intervals that must fit a suggested bit period, short and long ones among them,
    // before it is taken: more than noise or a glitch can line up.
    static constexpr int32_t probeConfirmIntervals = 24;
    static constexpr int32_t probeConfirmEach = 4;
    // A frame on time and at the run's length whose count moved at most this far is the
    // same signal (a repeat or a small jump), not another source.
    static constexpr int32_t sameSignalJump = 10;

    void reset (double rate) noexcept;

    void processSample (float x) noexcept
    {
        ++sampleCount;

        // NaN fails both comparisons and so counts as inside the dead band.
        const int32_t s = x > deadBand ? 1 : (x < -deadBand ? -1 : 0);
        if (s != 0 && s != lastPolarity)
            handleEdge (s, sampleCount);

        // Only a locked decoder has a frame to time out from.
        if (locked && sampleCount - lastFrameSample > lockTimeout)
            locked = false;
    }

    // As processSample, for a signal whose edges may stutter (ringing, a lossy codec): a change
    // of polarity counts only once the signal has stayed on its new side for 15 % of a bit,
    // from the sample it crossed; one that crosses back sooner is a glitch, and both crossings are
    // dropped. Frames are taken on the sample their last edge is confirmed.
    void processSampleDeglitched (float x) noexcept;

    // Reads samples until one of them changes what a caller sees: a frame taken (the lock
    // may come with it) or the lock lost; returns how many it read, that one included, or
    // all `numSamples` when none did. The same as processSample on each in turn, but the
    // samples between two polarity changes are only counted.
    int run (const float* x, int numSamples) noexcept;

    // The source's speed against the run's rate: 1.0 at exactly its nominal frame rate.
    double speed() const noexcept;

    // Takes over `held`'s locked run, lock and all, when the frame this reading took on this very
    // sample continues it (1 to 3 frames after its last, at its frame length, numbered so) and
    // this reading holds no lock of its own: the first clean frame after a disturbance that the
    // other reading holds its lock through. Returns whether it did.
    bool retakeRun (const LtcDecoder& held) noexcept;

    void pushBit (uint8_t bit) noexcept;

private:
    void handleEdge (int32_t polarity, uint64_t edgeSample) noexcept;
    void handleTimedEdge (int32_t polarity, uint64_t edgeSample) noexcept;
    void restartBits() noexcept;
    void proposePeriod (double period) noexcept;
    void probeInterval (double iv) noexcept;
    void acceptFrame (Timecode decoded, bool dropFrameFlag) noexcept;
    // Whether `decoded`, taken now, is the frame 1..3 frames after `last` (taken at `lastSample`),
    // as the time since and the frame length say, and no fewer than `fewest` on.
    bool comesFramesAfter (Timecode decoded, Timecode last, uint64_t lastSample, double samplesPerFrame, FrameRate r,
                           int32_t fewest) const noexcept;
    // The rates whose nominal frame lasts `samples` (within 0.5 %); 0 for none.
    uint8_t nominalRatesOfFrame (double samples) const noexcept;
    // The rates of `set` that a source at `samples` a frame runs within the speed range.
    uint8_t plausibleRates (uint8_t set, double samples) const noexcept;
};
