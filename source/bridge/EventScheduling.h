#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#if defined(__linux__)
#include <cerrno>
#include <ctime>
#endif

// When events leave: each carries the time its sample stands for, taken from a line
// that follows the audio device's clock from block to block, so that the callback's own
// jitter never reaches the outputs. Times are seconds of the
// steady clock.

// The clock both sides use: seconds of the steady clock (never 0 in practice, which
// stands for "at once").
inline double steadySeconds() noexcept
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sleeps until the steady clock has reached `seconds`. A system's sleep may end a little
// early (Windows counts whole milliseconds), so it sleeps again for what is left.
inline void sleepUntilSteady (double seconds) noexcept
{
#if defined(__linux__)
    // The steady clock is the monotonic one here: one sleep to that very time, one wake.
    if (seconds <= steadySeconds())
        return;
    timespec until {};
    until.tv_sec = static_cast<time_t> (seconds);
    until.tv_nsec = static_cast<long> ((seconds - static_cast<double> (until.tv_sec)) * 1e9);
    if (until.tv_nsec >= 1000000000L)
    {
        ++until.tv_sec;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    {
    }
#else
    for (double left = seconds - steadySeconds(); left > 0.0; left = seconds - steadySeconds())
        std::this_thread::sleep_for (std::chrono::duration<double> (left));
#endif
}

// Time for the bridge thread to wake and send.
inline constexpr double scheduleMarginSeconds = 0.002;

// How far past a block's end its events are made ahead of their time: the input's latency
// (the block's samples left the source that long before its callback), what an output or
// its route needs before that time (`earlier`), a quarter of a block for the next callback
// to come late and the bridge's margin: until the next block has made its own.
constexpr double aheadSecondsFor (double blockSeconds, double inputLatencySeconds, double earlier) noexcept
{
    return inputLatencySeconds + (earlier > 0.0 ? earlier : 0.0) + 0.25 * blockSeconds + scheduleMarginSeconds;
}

// Follows the time of each block's callback: a straight line (a start and a rate) fitted
// by least squares to the clock readings of the blocks so far, the older ones weighing
// less (a 20 s time constant), so that the device's own clock is followed and the
// callback's jitter averages out from the first blocks on, without a loop to settle. A
// block starts where the line put it before its reading; the reading then joins the
// fit. A reading further than two blocks or 10 ms from the line (an xrun, a stall, a
// clock that went back) starts the line again from that reading, and so does one that
// comes early among the first few of a line, or the last of eight that all come late.
struct BlockClock
{
    static constexpr double memorySeconds = 20.0;
    // Until the readings span some time, a rate near the nominal one is likelier than the
    // jitter's slope: a weak pull of the fitted rate towards nominal (in seconds squared).
    static constexpr double nominalRateWeight = 5.0;

    static constexpr int readingsToStart = 4;
    static constexpr int lateReadingsToStart = 8;

    bool running = false;
    int readings = 0; // since the line started, up to readingsToStart
    int lateRun = 0;  // readings in a row well after the line
    double secondsPerSample = 0.0;
    double nominalSecondsPerSample = 0.0;
    // Weighted sums of the readings: x is the block's end in nominal seconds and y its
    // reading, both counted from the current block (so they stay small).
    double origin = 0.0; // the clock reading y = 0 stands for
    double s0 = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;

    void reset (double sampleRate) noexcept
    {
        running = false;
        nominalSecondsPerSample = secondsPerSample = 1.0 / sampleRate;
    }

    // The time of this block's callback, from the clock read at it.
    double startBlock (double now, int numSamples) noexcept
    {
        const double nominal = numSamples * nominalSecondsPerSample;
        double expected = now;
        if (running)
        {
            // Move the origin to this block's end: every earlier x is one block further back.
            sxx += nominal * (nominal * s0 - 2.0 * sx);
            sxy -= nominal * sy;
            sx -= nominal * s0;
            const double forget = std::exp (-nominal / memorySeconds);
            s0 *= forget;
            sx *= forget;
            sy *= forget;
            sxx *= forget;
            sxy *= forget;

            // The line at x = 0, its rate pulled weakly towards 1 (nominal).
            const double w = nominalRateWeight;
            const double det = s0 * (sxx + w) - sx * sx;
            const double start = (sy * (sxx + w) - sx * (sxy + w)) / det;
            const double rate = (s0 * (sxy + w) - sx * sy) / det;
            expected = origin + start;
            // A reading is late by the callback's jitter, never early; one that comes a quarter
            // block early just after the line started again shows the reading it started from came
            // late (a stalled device catches up with one cycle at once): start from this one.
            const bool earlyAfterStart = readings < readingsToStart && expected - now > 0.25 * nominal;
            // Callbacks that all come well after the line, block after block, have moved for good
            // by less than the jump above (a client that now runs later in the device's cycle):
            // the line, which follows them only over its memory, starts again.
            lateRun = now - expected > std::max (0.25 * nominal, 0.002) ? lateRun + 1 : 0;
            if (std::abs (now - expected) > std::max (2.0 * nominal, 0.010) || earlyAfterStart || lateRun >= lateReadingsToStart)
                running = false;
            else
                secondsPerSample = nominalSecondsPerSample * std::clamp (rate, 0.95, 1.05);
        }
        if (!running)
        {
            running = true;
            secondsPerSample = nominalSecondsPerSample;
            s0 = sx = sy = sxx = sxy = 0.0;
            origin = now;
            expected = now;
            readings = 0;
            lateRun = 0;
        }
        if (readings < readingsToStart) // counted no further: a month of small blocks would overflow it
            ++readings;

        // The reading joins the fit at x = 0; then y is counted from the expected time.
        const double y = now - origin;
        s0 += 1.0;
        sy += y;
        const double shift = expected - origin;
        sy -= shift * s0;
        sxy -= shift * sx;
        origin = expected;
        return expected;
    }
};

// Whether an event due at `due` leaves now: when its time has come, when its time lies
// before that of the event sent last (the block clock went back: send at once, in order),
// or when it lies further ahead than the longest wait (never wait longer than that).
constexpr bool isDue (double due, double now, double lastSentDue, double longestWait) noexcept
{
    return due <= now || due < lastSentDue || due - now > longestWait;
}
