#include "LtcGenerator.h"

#include <algorithm>

void LtcGenerator::reset (double rate) noexcept
{
    sampleRate = std::max (rate, 8000.0);
    cellIncrement = 2000.0 / sampleRate;
    cellPhase = 0.0;
    cellIndex = 0;
    midCellToggled = false;
    cellStartToggled = false;
    running = false;
    level = -1.0f;
}

void LtcGenerator::startAt (Timecode t) noexcept
{
    timecode = t;
    frameIndex = toFrameIndex (t);
    frame = encodeLtcFrame (t);
    cellIndex = 0;
    cellPhase = 0.0;
    cellStartToggled = false;
    midCellToggled = false;
    level = -1.0f;
    running = true;
}

void LtcGenerator::stop() noexcept
{
    running = false;
    cellStartToggled = false;
    midCellToggled = false;
    cellIndex = 0;
    cellPhase = 0.0;
    level = -1.0f;
}

void LtcGenerator::endCell() noexcept
{
    // The remainder carries over, so rates that do not divide evenly spread it over the cells.
    cellPhase -= 1.0;
    if (++cellIndex == 80)
    {
        cellIndex = 0;
        timecode = nextFrame (timecode);
        frameIndex = toFrameIndex (timecode);
        frame = encodeLtcFrame (timecode);
    }
    cellStartToggled = false;
    midCellToggled = false;
}
