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
    const double rates[3] = { 24.0, 25.0, 30.0 };
    for (int i = 0; i < 3; ++i)
    {
        shortestFrame[i] = sampleRate / (rates[i] * 1.02);
        longestFrame[i] = sampleRate / (rates[i] * 0.98);
    }
}

int LtcDecoder::nominalRateOfFrame (double samples) const noexcept
{
    const int rates[3] = { 24, 25, 30 };
    for (int i = 0; i < 3; ++i)
        if (samples >= shortestFrame[i] && samples <= longestFrame[i])
            return rates[i];
    return 0;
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
    bool dropFrameFlag = false;
    if (!decodeLtcFrame (bitHistory, decoded, dropFrameFlag))
        return;

    // The rate this frame stands for: its length since the previous frame, and its flag.
    // A drop-frame flag at 24 or 25 fps is no rate we read. A frame whose length is
    // unclear (it came late) keeps the run's rate if its flag agrees.
    const auto sinceLastFrame = sampleCount - lastFrameSample;
    const int nominal = haveFrame ? nominalRateOfFrame (static_cast<double> (sinceLastFrame)) : 0;
    bool frameRateKnown = false;
    FrameRate frameRate = rate;
    if (nominal == 30)
    {
        frameRateKnown = true;
        frameRate = dropFrameFlag ? FrameRate::fps2997DropFrame : FrameRate::fps30;
    }
    else if (nominal != 0)
    {
        frameRateKnown = !dropFrameFlag;
        frameRate = nominal == 24 ? FrameRate::fps24 : FrameRate::fps25;
    }
    else if (rateKnown && dropFrameFlag == (rate == FrameRate::fps2997DropFrame))
    {
        frameRateKnown = true;
    }

    // Continuous: the next frame in that rate's counting, soon enough, and no change of
    // rate within the run; a frame number the rate cannot have breaks the run.
    const bool continuous = haveFrame && frameRateKnown && (!rateKnown || frameRate == rate) && sinceLastFrame < continuityWindow &&
                            isValidAt (decoded, frameRate) && isValidAt (lastTimecode, frameRate) &&
                            toFrameIndex (decoded, frameRate) == toFrameIndex (framesAfter (lastTimecode, 1, frameRate), frameRate);

    if (continuous)
    {
        ++consecutiveFrames;
        rate = frameRate;
        rateKnown = true;
    }
    else
    {
        consecutiveFrames = 1;
        rateKnown = false;
    }

    lastFrameSample = sampleCount;
    locked = consecutiveFrames >= 3;
    lastTimecode = decoded;
    haveFrame = true;
}
