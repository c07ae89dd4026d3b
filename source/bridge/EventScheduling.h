#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

// When events leave: each carries the time its sample stands for, taken from a
// delay-locked loop that follows the audio device's clock from block to block, so that
// the callback's own jitter never reaches the outputs. Times are seconds of the
// steady clock.

// The clock both sides use: seconds of the steady clock (never 0 in practice, which
// stands for "at once").
inline double steadySeconds() noexcept
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Time for the bridge thread to wake and send, beyond one block.
inline constexpr double scheduleMarginSeconds = 0.002;

// Follows the time of each block's first sample. A second-order loop smooths the clock
// readings taken at each callback. A reading further than two blocks or 10 ms from where
// the loop expected it (an xrun, a stall, a clock that went back) starts it again from
// that reading; smaller deviations are the scheduler's jitter, which at small blocks
// spans several of them. It settles with a wide bandwidth (1 Hz) for its first two
// seconds, then narrows to 0.1 Hz, which keeps callback jitter out.
struct BlockClock
{
    bool running = false;
    double blockStart = 0.0;     // smoothed time of the current block's first sample
    double nextBlockStart = 0.0; // where the loop expects the next block
    double secondsPerSample = 0.0;
    double nominalSecondsPerSample = 0.0;
    double runningFor = 0.0; // seconds since the loop (re)started

    void reset (double sampleRate) noexcept
    {
        running = false;
        nominalSecondsPerSample = secondsPerSample = 1.0 / sampleRate;
    }

    // The time of this block's first sample, from the clock read at its callback.
    double startBlock (double now, int numSamples) noexcept
    {
        const double duration = numSamples * secondsPerSample;
        const double error = now - nextBlockStart;
        if (!running || std::abs (error) > std::max (2.0 * duration, 0.010))
        {
            running = true;
            runningFor = 0.0;
            secondsPerSample = nominalSecondsPerSample;
            blockStart = now;
            nextBlockStart = now + numSamples * secondsPerSample;
            return blockStart;
        }

        // The block starts where the loop expected it; the reading only steers what comes next.
        runningFor += duration;
        const double bandwidthHz = runningFor < 2.0 ? 1.0 : 0.1;
        const double omega = 2.0 * 3.141592653589793 * bandwidthHz * duration;
        blockStart = nextBlockStart;
        nextBlockStart += std::sqrt (2.0) * omega * error + duration;
        secondsPerSample += omega * omega * error / numSamples;
        // A device's clock is within a few per cent of its nominal rate.
        secondsPerSample = std::clamp (secondsPerSample, nominalSecondsPerSample * 0.95, nominalSecondsPerSample * 1.05);
        return blockStart;
    }
};

// Whether an event due at `due` leaves now: when its time has come, when its time lies
// before that of the event sent last (the block clock went back: send at once, in order),
// or when it lies further ahead than the longest wait (never wait longer than that).
constexpr bool isDue (double due, double now, double lastSentDue, double longestWait) noexcept
{
    return due <= now || due < lastSentDue || due - now > longestWait;
}
