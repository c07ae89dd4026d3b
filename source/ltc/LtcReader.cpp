#include "LtcReader.h"

void LtcReader::reset (double rate) noexcept
{
    straight.reset (rate);
    conditioned.reset (rate);
    conditioner.reset (straight.sampleRate);
    sampleRate = straight.sampleRate;
    restAfter = static_cast<uint64_t> (restAfterSeconds * sampleRate);
    conditionedShown = false;
    conditionedRunning = true;
    straightLockedAt = 0;
    straightWasLocked = false;
}

void LtcReader::wakeConditioned() noexcept
{
    // Afresh, on the same sample count as the straight reading so that their times compare.
    conditioned.reset (sampleRate);
    conditioned.sampleCount = straight.sampleCount;
    conditioner.reset (sampleRate);
    conditionedRunning = true;
}

void LtcReader::choose() noexcept
{
    if (straight.locked && !straightWasLocked)
        straightLockedAt = straight.sampleCount;
    straightWasLocked = straight.locked;
    const bool straightHeld = straight.locked && straight.sampleCount - straightLockedAt >= restAfter;

    if (conditionedShown)
    {
        // Back to the straight reading when it holds the lock the conditioned one lost, or has
        // held it long beside it.
        if (straight.locked && (!conditioned.locked || straightHeld))
            conditionedShown = false;
    }
    else if (conditioned.locked && !straight.locked)
    {
        // Only when the straight reading is not on its way to a lock of its own: at the start of
        // loud LTC both lock on the same frame, give or take the filter's few samples.
        const bool straightRunning =
            straight.consecutiveFrames >= 2 && straight.haveFrame && straight.sampleCount - straight.lastFrameSample < straight.continuityWindow;
        if (!straightRunning)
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
        const float c = conditioner.process (v);
        conditioned.deadBand = conditioner.deadBand();
        conditioned.processSampleDeglitched (c);
        choose();

        const auto& shown = decoder();
        if (conditionedShown != shownBefore || shown.locked != lockedBefore || (shown.haveFrame && shown.lastFrameSample == shown.sampleCount))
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

    const int count = straight.run (x, numSamples);
    if (!straight.locked)
    {
        // The lock it held is lost: the conditioned reading starts again from the next sample.
        straightWasLocked = false;
        wakeConditioned();
    }
    return count;
}
