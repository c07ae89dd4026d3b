/*
 * Turns timecodes into LTC audio for tests: consecutiveFrames counts up from a start time,
 * encodeLtcFrame gives the cells of each frame, and BiphaseWriter appends them as a square wave.
 * The level carries over from cell to cell, so one writer must make the whole run.
 */
#pragma once

#include "timecode/LtcFrame.h"
#include "timecode/Timecode.h"

#include <vector>

namespace testsignals
{
// Biphase-mark at a whole number of samples per cell, level +/-amplitude.
struct BiphaseWriter
{
    int samplesPerCell = 24;
    float amplitude = 0.5f;
    float level = -1.0f;

    void appendCells (std::vector<float>& out, const LtcFrame& frame)
    {
        for (auto cell : frame.cells)
            appendCell (out, cell);
    }

    void appendCell (std::vector<float>& out, uint8_t cell)
    {
        level = -level;
        const int half = samplesPerCell / 2;
        for (int s = 0; s < samplesPerCell; ++s)
        {
            // With 24 samples per cell, a 1 flips at samples 0 and 12, a 0 at sample 0 only.
            if (cell == 1 && s == half)
                level = -level;
            out.push_back (level * amplitude);
        }
    }

    void appendFrame (std::vector<float>& out, Timecode t) { appendCells (out, encodeLtcFrame (t)); }
};

// Consecutive frames starting at `start`.
inline std::vector<float> consecutiveFrames (Timecode start, int count, int samplesPerCell = 24)
{
    BiphaseWriter w { samplesPerCell };
    std::vector<float> out;
    for (int i = 0; i < count; ++i)
        w.appendFrame (out, framesAfter (start, i));
    return out;
}
} // namespace testsignals
