#include "LtcReader.h"

#include <algorithm>

void LtcReader::reset (double rate) noexcept
{
    straight.reset (rate);
    conditioned.reset (rate);
    conditioned.holdsThroughLostFrames = true;
    conditioner.reset (straight.sampleRate);
    restAfter = static_cast<uint64_t> (restAfterSeconds * straight.sampleRate);
    conditionedShown = false;
    conditionedRunning = true;
    straightLockedAt = 0;
    straightWasLocked = false;
}

void LtcReader::wakeConditioned (bool straightHadLock) noexcept
{
    // It takes over the straight reading's run (its last frame, rate and length, and the lock
    // that reading had until now) and gathers bits afresh from its own edges: a disturbance then
    // costs the frames it hit, not the three a new lock takes.
    conditioned = straight;
    conditioned.holdsThroughLostFrames = true;
    conditioned.lastEdgeSample = 0;
    conditioned.lastPolarity = 0;
    conditioned.unconfirmedPolarity = 0;
    conditioned.bitsFilled = 0;
    conditioned.halfBitPending = false;
    conditioned.probePeriod = 0.0;
    conditioned.bitsBrokenSinceFrame = true;
    conditioned.locked = straightHadLock && conditioned.rateKnown;
    if (conditioned.locked)
        conditioned.consecutiveFrames = std::max (conditioned.consecutiveFrames, 3);
    conditioner.reset (straight.sampleRate);
    conditioned.deadBand = conditioner.deadBand();
    conditionedRunning = true;
}

bool LtcReader::straightReads() const noexcept
{
    // A frame lately, and no disturbance since: what it shows is what the input carries.
    return straight.haveFrame && !straight.bitsBrokenSinceFrame &&
           straight.sampleCount - straight.lastFrameSample < straight.continuityWindow;
}

void LtcReader::choose() noexcept
{
    if (straight.locked && !straightWasLocked)
        straightLockedAt = straight.sampleCount;
    straightWasLocked = straight.locked;
    const bool reads = straightReads();
    const bool straightHeld = straight.locked && reads && straight.sampleCount - straightLockedAt >= restAfter;

    if (conditionedShown)
    {
        // Back to the straight reading when it holds the lock the conditioned one lost, or has
        // held it long beside it.
        if (straight.locked && (!conditioned.locked || straightHeld))
            conditionedShown = false;
    }
    else if (conditioned.locked && !straight.locked && !reads)
    {
        // Only when the straight reading cannot read. A clean frame that breaks its run (a jump,
        // or the start of loud LTC, which both readings lock on within the filter's few samples)
        // is the straight reading's to show.
        conditionedShown = true;
    }

    if (!conditionedShown && straightHeld)
        conditionedRunning = false;
}

int LtcReader::runBoth (const float* x, int numSamples) noexcept
{
    const bool shownBefore = conditionedShown;
    const bool lockedBefore = decoder().locked;
    for (int i = 0; i < numSamples;)
    {
        const float v = x[i++];
        straight.processSample (v);
        // The conditioned reading holds the lock through a disturbance until it reads a frame
        // again; a clean frame the straight reading takes first, that continues that run, takes
        // the run back (the conditioned reading may read the first frames after a full-scale
        // burst late or wrong while its filters settle).
        if (conditioned.bitsBrokenSinceFrame && straight.retakeRun (conditioned))
            conditionedShown = false;
        const float c = conditioner.process (v);
        conditioned.deadBand = conditioner.deadBand();
        conditioned.processSampleDeglitched (c);
        choose();

        const auto& shown = decoder();
        if (conditionedShown != shownBefore || shown.locked != lockedBefore ||
            (shown.haveFrame && shown.lastFrameSample == shown.sampleCount))
            return i;
        if (!conditionedRunning)
            return i; // the straight reading goes on alone, read ahead as fast as it reads
    }
    return numSamples;
}

int LtcReader::run (const float* x, int numSamples) noexcept
{
    if (conditionedRunning)
        return runBoth (x, numSamples);

    // The straight reading alone, read ahead as far as it goes, but never past the sample where
    // it would have gone a continuity window without a frame.
    int limit = numSamples;
    const uint64_t quietUntil = straight.lastFrameSample + straight.continuityWindow;
    if (quietUntil > straight.sampleCount)
        limit = static_cast<int> (std::min<uint64_t> (static_cast<uint64_t> (numSamples), quietUntil - straight.sampleCount));
    const int count = straight.run (x, std::max (limit, 1));

    // When it stops reading cleanly (a disturbance, or no frame for a while) the conditioned
    // reading starts again from the next sample. A jump of the count alone (a clean frame that
    // does not follow) leaves it resting.
    if (!straightReads())
    {
        wakeConditioned (straightWasLocked);
        choose(); // on this very sample: a lock the straight reading just lost is held on without a break
    }
    return count;
}

SourceReading LtcReader::reading() const noexcept
{
    const auto& shown = decoder();
    SourceReading r;
    r.locked = shown.locked;
    r.rateKnown = shown.rateKnown;
    r.rate = shown.rate;
    r.newFrame = shown.haveFrame && shown.lastFrameSample == shown.sampleCount;
    r.frame = shown.lastTimecode;
    r.speed = shown.speed();
    r.frameDelay = frameDelay();
    return r;
}
