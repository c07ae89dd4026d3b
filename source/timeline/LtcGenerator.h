#pragma once

#include "../timecode/LtcFrame.h"
#include "../timecode/Timecode.h"

#include <cstdint>

// Produces clean biphase-mark LTC at one of the frame rates, one sample at a time, as
// a square wave of +/-0.5. The system's own running clock: it counts on by itself
// through a freewheel. Audio thread only.
struct LtcGenerator
{
    double sampleRate = 48000.0;
    double cellIncrement = 2000.0 / 48000.0;
    double speed = 1.0; // against the rate's own: a generator that follows its source runs off 1.0
    double cellPhase = 0.0;
    int32_t cellIndex = 0;
    bool midCellToggled = false;
    bool cellStartToggled = false;
    bool running = false;
    float level = -1.0f;
    FrameRate rate = FrameRate::fps25;
    Timecode timecode {};
    LtcFrame frame {};
    int32_t frameIndex = 0;         // toFrameIndex (timecode, rate), kept with it for the per-sample event rules
    int32_t steppedFrameIndex = -1; // the frame the next frame boundary goes to instead of the next one; -1 for none
    uint32_t countSteps = 0;        // count steps taken, so the caller sees one happen

    void reset (double sampleRateToUse) noexcept;
    // Starts (again) on `t`, counting at `frameRate` from now on.
    void startAt (Timecode t, FrameRate frameRate = FrameRate::fps25) noexcept;
    void stop() noexcept;
    // At the next frame boundary the count goes to `index` (of the running rate) instead of
    // on by one: the cells run on without a break, only the frame's number changes.
    void stepCountAtNextFrame (int32_t index) noexcept { steppedFrameIndex = index; }
    // Runs on at `newSpeed` times the rate's frames per second, from the next sample.
    void setSpeed (double newSpeed) noexcept;
    // Where it stands inside its frame, 0 to below 1.
    double framePosition() const noexcept { return (cellIndex + cellPhase) / 80.0; }
    // One output sample: +/-0.5 while running, 0 when stopped.
    float nextSample() noexcept
    {
        if (!running)
            return 0.0f;

        if (!cellStartToggled)
        {
            level = -level;
            cellStartToggled = true;
        }

        // Branch-free: whether a 1 cell has reached its middle is data, not a pattern.
        const bool midCell = (frame.cells[(size_t) cellIndex] == 1) & (cellPhase >= 0.5) & !midCellToggled;
        level = midCell ? -level : level;
        midCellToggled = midCellToggled | midCell;

        cellPhase += cellIncrement;
        const float value = level * 0.5f;

        if (cellPhase >= 1.0)
            endCell();

        return value;
    }

    // Where a frame's quarters begin: cells 0, 20, 40 and 60. MTC quarter frames leave there,
    // so they follow the generator's (and so the source's) frame period at any speed.
    static constexpr int32_t cellsPerQuarter = 20;
    int32_t quarter() const noexcept { return cellIndex / cellsPerQuarter; }

    // Up to `numSamples` output samples into `out` (nullptr: made and dropped), the same as
    // nextSample for each, but a cell's samples written as runs of one level. Stops after the
    // sample that begins a new frame, so the caller sees each frame's first sample, and, with
    // `stopAtQuarters`, after the sample that begins each of its quarters. Returns how many it
    // made; while running only.
    int render (float* out, int numSamples, bool stopAtQuarters = false) noexcept;

private:
    void endCell() noexcept;
};
