/*
 * Keeps the position of an LTC output: the frame being sent, its current cell and the phase within
 * that cell. startAt loads a frame, and endCell steps through its cells and encodes the next one.
 * Call reset before startAt, as it clears the running state and returns to 25 fps.
 */
#include "LtcGenerator.h"

#include <algorithm>

namespace
{
// 80 cells a frame.
double cellIncrementAt (FrameRate rate, double sampleRate) noexcept { return exactFramesPerSecond (rate) * 80.0 / sampleRate; }
} // namespace

void LtcGenerator::reset (double sampleRateToUse) noexcept
{
    // The floor keeps the divisor in cellIncrementAt above zero for a zero or negative rate.
    sampleRate = std::max (sampleRateToUse, 8000.0);
    rate = FrameRate::fps25;
    speed = 1.0;
    // At 48000 Hz this is 25 * 80 / 48000, so a cell lasts 24 samples.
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
    // A step left pending would otherwise replace the second frame of the new run.
    steppedFrameIndex = -1;
}

void LtcGenerator::setSpeed (double newSpeed) noexcept
{
    // The phase stays, so a change takes effect mid-cell without a jump.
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
        // A pending step waits for the frame boundary, so no frame is cut short; index 0 is valid,
        // hence -1 for none.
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
