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

float LtcGenerator::nextSample() noexcept
{
    if (!running)
        return 0.0f;

    if (!cellStartToggled)
    {
        level = -level;
        cellStartToggled = true;
    }

    if (frame.cells[(size_t)cellIndex] == 1 && cellPhase >= 0.5 && !midCellToggled)
    {
        level = -level;
        midCellToggled = true;
    }

    cellPhase += cellIncrement;
    const float value = level * 0.5f;

    if (cellPhase >= 1.0)
    {
        // The remainder carries over, so rates that do not divide evenly spread it over the cells.
        cellPhase -= 1.0;
        if (++cellIndex == 80)
        {
            cellIndex = 0;
            timecode = nextFrame (timecode);
            frame = encodeLtcFrame (timecode);
        }
        cellStartToggled = false;
        midCellToggled = false;
    }

    return value;
}
