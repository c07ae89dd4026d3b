#include "LtcDecoder.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr double minimumRate = 8000.0;
} // namespace

void LtcDecoder::reset (double rate) noexcept
{
    *this = LtcDecoder {};
    sampleRate = std::max (rate, minimumRate);
    halfBitSamples = sampleRate / 4000.0;
    continuityWindow = static_cast<uint64_t> (sampleRate * 0.08);
    lockTimeout = static_cast<uint64_t> (sampleRate * 0.16);
}

void LtcDecoder::handleEdge (int32_t polarity) noexcept
{
    lastPolarity = polarity;

    if (lastEdgeSample != 0)
    {
        const auto iv = static_cast<double> (sampleCount - lastEdgeSample);
        const double h = halfBitSamples;

        if (iv > 0.6 * h && iv < 1.45 * h)
        {
            if (halfBitPending)
            {
                halfBitPending = false;
                pushBit (1);
            }
            else
            {
                halfBitPending = true;
            }
        }
        else if (iv > 1.5 * h && iv < 2.45 * h)
        {
            if (halfBitPending)
            {
                // A lone half bit means we were out of step: gather a whole frame afresh.
                halfBitPending = false;
                bitsFilled = 0;
            }
            pushBit (0);
        }
        else
        {
            halfBitPending = false;
            bitsFilled = 0;
            consecutiveFrames = 0;
            locked = false;
        }
    }

    // The very first edge only starts the measurement.
    lastEdgeSample = sampleCount;
}

void LtcDecoder::pushBit (uint8_t bit) noexcept
{
    auto& cells = bitHistory.cells;
    std::memmove (cells.data(), cells.data() + 1, cells.size() - 1);
    cells[79] = bit;

    if (bitsFilled < 80)
        ++bitsFilled;
    if (bitsFilled < 80)
        return;

    Timecode decoded;
    if (!decodeLtcFrame (bitHistory, decoded))
        return;

    const bool continuous = haveFrame && toFrameIndex (decoded) == toFrameIndex (nextFrame (lastTimecode));

    if (continuous && sampleCount - lastFrameSample < continuityWindow)
        ++consecutiveFrames;
    else
        consecutiveFrames = 1;

    lastFrameSample = sampleCount;
    locked = consecutiveFrames >= 3;
    lastTimecode = decoded;
    haveFrame = true;
}
