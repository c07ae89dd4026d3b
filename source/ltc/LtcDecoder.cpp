#include "LtcDecoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
constexpr double minimumRate = 8000.0;
constexpr FrameRate allRates[] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 };
// A run's frames change length gradually under varispeed; this much from one frame to
// the next onto another rate's exact length is a change of source.
constexpr double abruptChange = 0.01;

constexpr uint8_t bitOf (FrameRate r) noexcept
{
    switch (r)
    {
        case FrameRate::fps24:
            return LtcDecoder::bit24;
        case FrameRate::fps25:
            return LtcDecoder::bit25;
        case FrameRate::fps2997DropFrame:
            return LtcDecoder::bitDropFrame;
        case FrameRate::fps30:
            break;
    }
    return LtcDecoder::bit30;
}
} // namespace

void LtcDecoder::reset (double rate) noexcept
{
    *this = LtcDecoder {};
    sampleRate = std::max (rate, minimumRate);
    halfBitSamples = sampleRate / 4000.0;
    bitPeriod = 2.0 * halfBitSamples;
    continuityWindow = static_cast<uint64_t> (sampleRate * 0.08);
    lockTimeout = static_cast<uint64_t> (sampleRate * 0.16);
    // 24 fps at the slowest speed to 30 fps at the fastest, and 10 % beyond.
    shortestBit = sampleRate / (30.0 * 80.0 * fastestSpeed * 1.1);
    longestBit = sampleRate / (24.0 * 80.0 * slowestSpeed * 0.9);
}

double LtcDecoder::speed() const noexcept
{
    if (!rateKnown || frameSamples <= 0.0)
        return 1.0;
    return sampleRate / exactFramesPerSecond (rate) / frameSamples;
}

uint8_t LtcDecoder::nominalRatesOfFrame (double samples) const noexcept
{
    uint8_t set = 0;
    for (auto r : allRates)
    {
        const double nominal = sampleRate / exactFramesPerSecond (r);
        if (std::abs (samples - nominal) <= nominalTolerance * nominal)
            set |= bitOf (r);
    }
    return set;
}

uint8_t LtcDecoder::plausibleRates (uint8_t set, double samples) const noexcept
{
    uint8_t out = 0;
    for (auto r : allRates)
    {
        const double s = sampleRate / exactFramesPerSecond (r) / samples;
        if ((set & bitOf (r)) != 0 && s >= slowestSpeed * (1.0 - nominalTolerance) && s <= fastestSpeed * (1.0 + nominalTolerance))
            out |= bitOf (r);
    }
    return out;
}

void LtcDecoder::restartBits() noexcept
{
    halfBitPending = false;
    bitsFilled = 0;
    bitsBrokenSinceFrame = true;
}

void LtcDecoder::proposePeriod (double period) noexcept
{
    if (probePeriod > 0.0)
        return; // one suggestion at a time: a glitch among real intervals is dropped soon enough
    probePeriod = period;
    probeSum = 0.0;
    probePendingShort = 0.0;
    probeIntervals = 0;
    probeShorts = 0;
    probeLongs = 0;
}

void LtcDecoder::probeInterval (double iv) noexcept
{
    const double h = 0.5 * probePeriod;
    if (iv > 0.6 * h && iv < 1.45 * h)
    {
        if (probePendingShort == 0.0)
        {
            probePendingShort = iv;
        }
        else if (std::abs (iv - probePendingShort) > std::max (2.0, 0.35 * 0.5 * (iv + probePendingShort)))
        {
            probePeriod = 0.0; // halves that do not pair up: not this period
            return;
        }
        else
        {
            probeSum += iv + probePendingShort;
            probePendingShort = 0.0;
            ++probeShorts;
        }
    }
    else if (iv > 1.5 * h && iv < 2.45 * h)
    {
        probeSum += iv;
        probePendingShort = 0.0;
        ++probeLongs;
    }
    else
    {
        probePeriod = 0.0;
        return;
    }

    if (++probeIntervals < probeConfirmIntervals || probeShorts < probeConfirmEach || probeLongs < probeConfirmEach)
    {
        if (probeIntervals > 4 * probeConfirmIntervals)
            probePeriod = 0.0; // a stream of one kind of bit proves no period
        return;
    }

    // Confirmed: the period the intervals themselves give. Near the followed one it was
    // a glitch among the signal's own intervals, and the bits gathered stay.
    const double measured = std::clamp (probeSum / (probeShorts + probeLongs), shortestBit, longestBit);
    probePeriod = 0.0;
    if (std::abs (measured - bitPeriod) > 0.1 * bitPeriod)
    {
        bitPeriod = measured;
        restartBits();
    }
}

void LtcDecoder::processSampleDeglitched (float x) noexcept
{
    ++sampleCount;
    const int32_t s = x > deadBand ? 1 : (x < -deadBand ? -1 : 0);

    if (unconfirmedPolarity != 0)
    {
        const double held = static_cast<double> (sampleCount - unconfirmedSample);
        if (s != 0 && s != unconfirmedPolarity)
        {
            unconfirmedPolarity = 0; // back before it could be an edge: neither crossing counts
        }
        else if (held >= 0.15 * bitPeriod)
        {
            const int32_t polarity = unconfirmedPolarity;
            unconfirmedPolarity = 0;
            edgeAge = sampleCount - unconfirmedSample;
            handleTimedEdge (polarity, unconfirmedSample);
            edgeAge = 0;
        }
    }
    else if (s != 0 && s != lastPolarity)
    {
        unconfirmedPolarity = s;
        unconfirmedSample = sampleCount;
    }

    if (locked && sampleCount - lastFrameSample > lockTimeout)
        locked = false;
}

void LtcDecoder::handleTimedEdge (int32_t polarity, uint64_t edgeSample) noexcept
{
    lastPolarity = polarity;
    if (lastEdgeSample == 0)
    {
        lastEdgeSample = edgeSample;
        bitStart = static_cast<double> (edgeSample);
        return;
    }

    const auto iv = static_cast<double> (edgeSample - lastEdgeSample);
    if (probePeriod > 0.0)
        probeInterval (iv);
    lastEdgeSample = edgeSample;

    // Where the edge falls in the bit that began at the last bit edge, as the bit clock has it:
    // an edge moved by up to a quarter of a bit still lands on its own side of the middle, and
    // the next is measured from where the bit edge should have been, not from where it came.
    const double p = bitPeriod;
    const double d = static_cast<double> (edgeSample) - bitStart;
    constexpr double follow = 1.0 / 16.0;
    constexpr double pull = 0.3;
    if (d < 0.25 * p)
        return; // a stutter of the bit edge just taken
    if (d < 0.7 * p)
    {
        if (!halfBitPending)
        {
            halfBitPending = true;
            return;
        }
    }
    else if (d < 1.45 * p)
    {
        const double error = d - p;
        bitStart += p + pull * error;
        // Followed on edges near where the clock has them, either side alike, so that noise
        // between sources does not walk the clock away from where the next one will be.
        if (std::abs (error) <= 0.3 * p)
            bitPeriod = std::clamp (bitPeriod + error * follow, shortestBit, longestBit);
        const bool one = halfBitPending;
        halfBitPending = false;
        pushBit (one ? 1 : 0);
        return;
    }
    else if (d < 1.7 * p && !halfBitPending)
    {
        // The second half of a 1 bit too short to cross (a lossy codec, a band limit): its
        // middle and end came as one, and this edge is the middle of the next bit, a 1 too.
        const double error = d - 1.5 * p;
        bitStart += p + pull * error;
        halfBitPending = true;
        pushBit (1);
        return;
    }

    // Out of step (two middles, or no edge for too long): the clock starts again here.
    if (iv >= 1.225 * p && iv <= longestBit)
        proposePeriod (iv);
    else if (iv <= 0.3 * p && 2.0 * iv >= shortestBit)
        proposePeriod (2.0 * iv);
    bitStart = static_cast<double> (edgeSample);
    restartBits();
    if (!holdsThroughLostFrames)
    {
        consecutiveFrames = 0;
        locked = false;
    }
}

void LtcDecoder::handleEdge (int32_t polarity, uint64_t edgeSample) noexcept
{
    lastPolarity = polarity;

    if (lastEdgeSample != 0)
    {
        const auto iv = static_cast<double> (edgeSample - lastEdgeSample);
        if (probePeriod > 0.0)
            probeInterval (iv);

        // Half the followed bit: at a source's nominal 25 fps exactly the half bit of the rate.
        const double h = 0.5 * bitPeriod;
        constexpr double follow = 1.0 / 16.0;

        if (iv > 0.6 * h && iv < 1.45 * h)
        {
            if (!halfBitPending)
            {
                halfBitPending = true;
                pendingHalf = iv;
            }
            else
            {
                // Halves of clearly different lengths may be a whole bit and a half of a faster source.
                if (std::abs (iv - pendingHalf) > std::max (2.0, 0.35 * 0.5 * (iv + pendingHalf)))
                    proposePeriod (std::max (iv, pendingHalf));
                halfBitPending = false;
                bitPeriod += (iv + pendingHalf - bitPeriod) * follow;
                pushBit (1);
            }
        }
        else if (iv > 1.5 * h && iv < 2.45 * h)
        {
            if (halfBitPending)
            {
                // A lone half bit means we were out of step: gather a whole frame afresh.
                restartBits();
            }
            bitPeriod += (iv - bitPeriod) * follow;
            pushBit (0);
        }
        else
        {
            // A source beyond the followed bit, slower or faster, may have begun; glitches and
            // silences are too short or too long to suggest one.
            if (iv >= 2.45 * h && iv <= longestBit)
                proposePeriod (iv);
            else if (iv <= 0.6 * h && 2.0 * iv >= shortestBit)
                proposePeriod (2.0 * iv);
            restartBits();
            consecutiveFrames = 0;
            locked = false;
        }
        bitPeriod = std::clamp (bitPeriod, shortestBit, longestBit);
    }

    // The very first edge only starts the measurement.
    lastEdgeSample = edgeSample;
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
    if (decodeLtcFrame (bitHistory, decoded, dropFrameFlag))
        acceptFrame (decoded, dropFrameFlag);
}

bool LtcDecoder::comesFramesAfter (Timecode decoded, Timecode last, uint64_t lastSample, double samplesPerFrame, FrameRate r,
                                   int32_t fewest) const noexcept
{
    // Up to three frames on, at the run's own frame length, and numbered so.
    if (samplesPerFrame <= 0.0 || !isValidAt (last, r))
        return false;
    const double frames = static_cast<double> (sampleCount - lastSample) / samplesPerFrame;
    const auto k = static_cast<int32_t> (std::lround (frames));
    return k >= fewest && k <= 3 && std::abs (frames - k) < 0.05 * k &&
           toFrameIndex (decoded, r) == toFrameIndex (framesAfter (last, k, r), r);
}

bool LtcDecoder::retakeRun (const LtcDecoder& held) noexcept
{
    if (locked || !held.locked || !held.rateKnown || !haveFrame || lastFrameSample != sampleCount ||
        !comesFramesAfter (lastTimecode, held.lastTimecode, held.lastFrameSample, held.frameSamples, held.rate, 1))
        return false;
    rate = held.rate;
    rateKnown = true;
    candidates = held.candidates;
    preferred = held.preferred;
    frameSamples = held.frameSamples;
    lastLength = 0.0; // the time since the run's last frame spans the disturbance
    consecutiveFrames = std::max (held.consecutiveFrames, 3);
    locked = true;
    return true;
}

void LtcDecoder::acceptFrame (Timecode decoded, bool dropFrameFlag) noexcept
{
    const auto sinceLastFrame = sampleCount - lastFrameSample;
    const bool inTime = haveFrame && sinceLastFrame < continuityWindow;
    const Run before { lastTimecode, lastFrameSample, frameSamples, consecutiveFrames, rate, rateKnown, candidates, preferred };
    const bool wasLocked = locked;

    // The rates this frame alone allows: its flag and its number. A drop-frame flag at
    // 24 or 25 fps is no rate we read.
    uint8_t allowed = dropFrameFlag ? uint8_t (bitDropFrame) : uint8_t (bit24 | bit25 | bit30);
    for (auto r : allRates)
        if (!isValidAt (decoded, r))
            allowed &= static_cast<uint8_t> (~bitOf (r));

    // Continuous: the next frame in the counting of a rate the run may have, soon enough.
    uint8_t next = 0;
    if (inTime)
        for (auto r : allRates)
            if ((candidates & allowed & bitOf (r)) != 0 && isValidAt (lastTimecode, r) &&
                toFrameIndex (decoded, r) == toFrameIndex (framesAfter (lastTimecode, 1, r), r))
                next |= bitOf (r);
    // ...and one frame later at that rate's speed, not two: a frame lost to noise at 23 makes
    // 00 look like the next at 24 fps, two 25 fps frames after the last.
    if (next != 0 && plausibleRates (next, static_cast<double> (sinceLastFrame)) == 0)
        next = 0;

    // A reading that holds its lock through lost frames: a frame that comes as many frames after
    // the last as its number says, at the run's own frame length, continues the run; the frames
    // between were lost to a disturbance, not skipped by the source.
    bool bridged = false;
    if (next == 0 && holdsThroughLostFrames && haveFrame && rateKnown && (candidates & allowed & bitOf (rate)) != 0 &&
        comesFramesAfter (decoded, lastTimecode, lastFrameSample, frameSamples, rate, 2))
    {
        next = bitOf (rate);
        bridged = true;
    }

    // ...and a frame that continues the run a misread frame broke: that frame was noise that
    // happened to read as a frame, and the run goes on as if it had been lost.
    if (next == 0 && holdsThroughLostFrames && haveBrokenRun && (allowed & bitOf (brokenRun.rate)) != 0 &&
        comesFramesAfter (decoded, brokenRun.timecode, brokenRun.frameSample, brokenRun.frameSamples, brokenRun.rate, 1))
    {
        lastTimecode = brokenRun.timecode;
        frameSamples = brokenRun.frameSamples;
        consecutiveFrames = brokenRun.consecutiveFrames;
        rate = brokenRun.rate;
        rateKnown = brokenRun.rateKnown;
        candidates = brokenRun.candidates;
        preferred = brokenRun.preferred;
        next = bitOf (rate);
        bridged = true;
    }
    haveBrokenRun = false;

    // Time that spans a disturbance (noise, a glitch, lost frames) is no frame's length.
    const double length = inTime && !bitsBrokenSinceFrame && !bridged ? static_cast<double> (sinceLastFrame) : 0.0;
    bitsBrokenSinceFrame = false;

    // A frame of exactly a rate's length at the start of a run, or one that comes suddenly
    // after frames of another length, is at that rate, as long as the numbers allow it; a
    // sudden change onto a length the run's numbers rule out is another source.
    const uint8_t nominal = length > 0.0 ? nominalRatesOfFrame (length) : 0;
    const bool sudden = frameSamples > 0.0 && std::abs (length - frameSamples) > abruptChange * frameSamples;
    if (nominal != 0 && sudden && (next & nominal) == 0)
        next = 0;

    if (next != 0)
    {
        if (nominal != 0 && (frameSamples <= 0.0 || sudden))
            preferred = nominal;
        candidates = next;
        ++consecutiveFrames;
        // Two frames in a row at a new length: the speed changed at once (a varispeed control
        // moved), and the measurement starts again there; one odd frame is only smoothed in.
        if (length > 0.0 && sudden && lastLength > 0.0 && std::abs (length - lastLength) <= abruptChange * length)
            frameSamples = length;
        else if (length > 0.0)
            frameSamples = frameSamples > 0.0 ? frameSamples + (length - frameSamples) / 8.0 : length;
    }
    else if (length > 0.0 && !sudden && rateKnown && (allowed & bitOf (rate)) != 0 && isValidAt (lastTimecode, rate) &&
             frameDistance (toFrameIndex (decoded, rate), toFrameIndex (lastTimecode, rate), rate) <= sameSignalJump)
    {
        // The same signal with its count moved a little (a repeated frame, a cue jump, a splice):
        // on time, at the run's own frame length and with no disturbance between, so the rates
        // its frames have proven so far stay; the lock still needs three frames.
        candidates &= allowed;
        preferred &= allowed;
        consecutiveFrames = 1;
        frameSamples += (length - frameSamples) / 8.0;
    }
    else
    {
        preferred = nominal;
        candidates = allowed;
        consecutiveFrames = 1;
        frameSamples = length;
    }
    lastLength = length;
    // A rate the numbers contradict is never taken again in this run.
    preferred &= candidates;

    const uint8_t rates = preferred != 0 ? preferred : candidates;
    rateKnown = consecutiveFrames >= 2 && frameSamples > 0.0 && std::popcount (rates) == 1;
    if (rateKnown)
        for (auto r : allRates)
            if (rates == bitOf (r))
                rate = r;

    lastFrameSample = sampleCount;
    frameAge = edgeAge;
    // Never locked at a rate the run has not proven, nor at a speed outside the range.
    locked = consecutiveFrames >= 3 && rateKnown && plausibleRates (rates, frameSamples) != 0;
    lastTimecode = decoded;
    haveFrame = true;
    // A locked run broken by one frame is kept for the frames that may continue it.
    if (holdsThroughLostFrames && wasLocked && !locked)
    {
        brokenRun = before;
        haveBrokenRun = true;
    }
}

namespace
{
// How many of `x[0..n)` in a row leave the polarity as it is: inside the dead band, NaN, or
// beyond the threshold on the side it already has. Whole blocks of samples are tested at
// once (the compiler makes vector compares of them), the one that differs found after.
template <int polarity>
int quietRun (const float* x, int n, float threshold) noexcept
{
    const auto changes = [threshold] (float v) noexcept
    {
        if constexpr (polarity > 0)
            return v < -threshold;
        else if constexpr (polarity < 0)
            return v > threshold;
        else
            return v > threshold || v < -threshold;
    };

    constexpr int chunk = 16;
    int i = 0;
    for (; i + chunk <= n; i += chunk)
    {
        int any = 0;
        for (int k = 0; k < chunk; ++k)
            any |= changes (x[i + k]) ? 1 : 0;
        if (any != 0)
            break;
    }
    while (i < n && !changes (x[i]))
        ++i;
    return i;
}
} // namespace

int LtcDecoder::run (const float* x, int numSamples) noexcept
{
    const bool lockedBefore = locked;
    int i = 0;
    while (i < numSamples)
    {
        int quiet = 0;
        if (lastPolarity > 0)
            quiet = quietRun<1> (x + i, numSamples - i, deadBand);
        else if (lastPolarity < 0)
            quiet = quietRun<-1> (x + i, numSamples - i, deadBand);
        else
            quiet = quietRun<0> (x + i, numSamples - i, deadBand);

        // The lock times out on a sample of its own, which is read like any other.
        if (locked)
        {
            const uint64_t timeoutAt = lastFrameSample + lockTimeout + 1;
            quiet = static_cast<int> (std::min<uint64_t> (static_cast<uint64_t> (quiet), timeoutAt - sampleCount - 1));
        }
        sampleCount += static_cast<uint64_t> (quiet);
        i += quiet;
        if (i == numSamples)
            break;

        processSample (x[i++]);
        if (locked != lockedBefore || (haveFrame && lastFrameSample == sampleCount))
            break;
    }
    return i;
}
