#include "LtcGenerator.h"

#include <algorithm>

namespace
{
// 80 cells a frame.
double cellIncrementAt (FrameRate rate, double sampleRate) noexcept { return exactFramesPerSecond (rate) * 80.0 / sampleRate; }
} // namespace

void LtcGenerator::reset (double sampleRateToUse) noexcept
{
    sampleRate = std::max (sampleRateToUse, 8000.0);
    rate = FrameRate::fps25;
    speed = 1.0;
    cellIncrement = cellIncrementAt (rate, sampleRate);
    cellPhase = 0.0;
    cellIndex = 0;
    midCellToggled = false;
    cellStartToggled = false;
    running = false;
    level = -1.0f;
    steppedFrameIndex = -1;
}

void LtcGenerator::startAt (Timecode t, FrameRate frameRate) noexcept
{
    if (frameRate != rate)
    {
        rate = frameRate;
        cellIncrement = cellIncrementAt (rate, sampleRate) * speed;
    }
    timecode = t;
    frameIndex = toFrameIndex (t, rate);
    frame = encodeLtcFrame (t, rate);
    cellIndex = 0;
    cellPhase = 0.0;
    cellStartToggled = false;
    midCellToggled = false;
    level = -1.0f;
    running = true;
    steppedFrameIndex = -1;
}

void LtcGenerator::setSpeed (double newSpeed) noexcept
{
    speed = newSpeed;
    cellIncrement = cellIncrementAt (rate, sampleRate) * speed;
}

void LtcGenerator::stop() noexcept
{
    running = false;
    cellStartToggled = false;
    midCellToggled = false;
    cellIndex = 0;
    cellPhase = 0.0;
    level = -1.0f;
    steppedFrameIndex = -1;
}

void LtcGenerator::endCell() noexcept
{
    // The remainder carries over, so rates that do not divide evenly spread it over the cells.
    cellPhase -= 1.0;
    if (++cellIndex == 80)
    {
        cellIndex = 0;
        if (steppedFrameIndex >= 0)
        {
            timecode = fromFrameIndex (steppedFrameIndex, rate);
            steppedFrameIndex = -1;
            ++countSteps;
        }
        else
        {
            timecode = framesAfter (timecode, 1, rate);
        }
        frameIndex = toFrameIndex (timecode, rate);
        frame = encodeLtcFrame (timecode, rate);
    }
    cellStartToggled = false;
    midCellToggled = false;
}

namespace
{
// Samples at one level while the phase stays below `limit`: the phase goes up by `increment`
// each. Returns where it stopped.
int levelRun (float* out, int at, int end, float value, double& cellPhase, double increment, double limit) noexcept
{
    // Held in a register: written through `out`, the phase would be stored and read back each sample.
    double phase = cellPhase;
    while (at < end && phase < limit)
    {
        phase += increment;
        if (out != nullptr)
            out[at] = value;
        ++at;
    }
    cellPhase = phase;
    return at;
}
} // namespace

int LtcGenerator::render (float* out, int numSamples, bool stopAtQuarters) noexcept
{
    const int32_t stopEvery = stopAtQuarters ? cellsPerQuarter : 80;
    int done = 0;

    // A cell shorter than two samples (never at the rates and speeds the path runs) has no
    // room for runs: one sample at a time.
    if (!running || cellIncrement >= 0.5)
    {
        while (done < numSamples)
        {
            const int32_t cellBefore = cellIndex;
            const float v = nextSample();
            if (out != nullptr)
                out[done] = v;
            ++done;
            if (running && cellIndex != cellBefore && cellIndex % stopEvery == 0)
                break;
        }
        return done;
    }

    const auto run = [&] (double limit) noexcept
    { return levelRun (out, done, numSamples, level * 0.5f, cellPhase, cellIncrement, limit); };

    while (done < numSamples)
    {
        if (!cellStartToggled)
        {
            level = -level;
            cellStartToggled = true;
        }

        // A 1 cell changes level again on the first sample at or past its middle; the phase
        // cannot reach the cell's end before it.
        if (frame.cells[(size_t) cellIndex] == 1 && !midCellToggled)
        {
            done = run (0.5);
            if (done == numSamples)
                break;
            level = -level;
            midCellToggled = true;
        }

        // The rest of the cell: it ends on the sample that takes the phase to 1.0.
        done = run (1.0);
        if (cellPhase >= 1.0)
        {
            endCell();
            if (cellIndex % stopEvery == 0)
                break;
        }
    }
    return done;
}
