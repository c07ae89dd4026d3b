#pragma once

#include "../timeline/SourceReader.h"
#include "InputConditioner.h"
#include "LtcDecoder.h"

// Reads LTC as it arrives: loud, clean LTC straight from the samples against the fixed dead
// band, and beside it, until that reading has held a lock for a while, a conditioned copy
// (hum, DC and far noise filtered out, a dead band set by the level) for LTC that is quiet,
// hummy, band-limited or lossy. The reading that holds a lock is the one shown; the straight one
// whenever both do for long, so loud LTC reads exactly as the straight decoder reads it alone.
// Audio thread only.
class LtcReader final : public SourceReader
{
public:
    void reset (double sampleRate) noexcept;

    // As LtcDecoder::run, for the decoder shown: reads samples until one of them changes what a
    // caller sees (a frame taken, the lock gained or lost, the other reading taking over) and
    // returns how many it read, that one included, or all `numSamples` when none did.
    int run (const float* x, int numSamples) noexcept;

    int read (const float* input, int numSamples) noexcept override { return run (input, numSamples); }
    SourceReading reading() const noexcept override;

    // The reading shown.
    const LtcDecoder& decoder() const noexcept { return conditionedShown ? conditioned : straight; }

    // Each reading as it stands, for what looks inside (tests, the status).
    const LtcDecoder& straightDecoder() const noexcept { return straight; }
    const LtcDecoder& conditionedDecoder() const noexcept { return conditioned; }

    // How many samples after its last edge reached the input the shown reading takes a frame.
    double frameDelay() const noexcept
    {
        return conditionedShown ? static_cast<double> (conditioned.frameAge) + conditioner.delaySamples() : 0.0;
    }

    // Whether the conditioned reading is the one shown, and whether it runs at all (not while
    // the straight one has read cleanly for long).
    bool showsConditioned() const noexcept { return conditionedShown; }
    bool conditionedRuns() const noexcept { return conditionedRunning; }

    // The straight reading has held its lock this long: the conditioned one rests.
    static constexpr double restAfterSeconds = 0.25;

private:
    int runBoth (const float* x, int numSamples) noexcept;
    void choose() noexcept;
    bool straightReads() const noexcept;
    void wakeConditioned (bool straightHadLock) noexcept;

    LtcDecoder straight;
    LtcDecoder conditioned;
    InputConditioner conditioner;
    bool conditionedShown = false;
    bool conditionedRunning = true;
    uint64_t straightLockedAt = 0; // the straight reading's sample count when it last locked
    uint64_t restAfter = 96000;
    bool straightWasLocked = false;
};
