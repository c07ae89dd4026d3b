#include "FrameStartReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

void FrameStartReader::reset (double rate, int lockAfterStarts, int between) noexcept
{
    sampleRate = rate;
    lockAfter = std::max (lockAfterStarts, 1);
    framesBetween = std::max (between, 1);
    waitHead = waitTail = 0;
    samplesRead = blockStartSample = lockLostAt = 0;
    blockTime = 0.0;
    secondsPerSample = 1.0 / rate;
    haveRun = false;
    runLength = pointCount = newest = 0;
    periodSeconds = 1.0 / 25.0;
    current = {};
    current.liveSeconds = liveSeconds();
}

void FrameStartReader::beginBlock (double firstSampleTime, double perSample) noexcept
{
    blockTime = firstSampleTime;
    secondsPerSample = perSample;
    blockStartSample = samplesRead;
}

bool FrameStartReader::add (const FrameStart& f) noexcept
{
    if (waitTail - waitHead >= backlog)
        return false;
    waiting[waitTail++ % backlog] = f;
    return true;
}

double FrameStartReader::liveSeconds() const noexcept
{
    // Room for the frames between two starts and one start lost on the way.
    return std::max (0.09, (framesBetween + 1.5) * periodSeconds);
}

int FrameStartReader::read (const float*, int numSamples) noexcept
{
    current.newFrame = false;
    const uint64_t end = samplesRead + static_cast<uint64_t> (numSamples);

    // The next sample that changes what the reading shows: a frame start's, or the lock's end.
    uint64_t at = end;
    bool frameStartHere = false;
    if (waitHead != waitTail)
    {
        const double position = (waiting[waitHead % backlog].time - blockTime) / secondsPerSample;
        const double read = static_cast<double> (samplesRead - blockStartSample);
        // A start whose time has passed goes on the first sample it can; one far beyond the
        // block's time (a clock that stepped) too, so that it cannot hold back what follows.
        uint64_t sample = samplesRead;
        if (position > read && position < read + 10.0 * sampleRate)
            sample = blockStartSample + static_cast<uint64_t> (std::llround (position));
        if (sample < end)
        {
            at = sample;
            frameStartHere = true;
        }
    }
    if (current.locked && std::max (lockLostAt, samplesRead) < at)
    {
        at = std::max (lockLostAt, samplesRead);
        frameStartHere = false;
    }
    if (at == end)
    {
        samplesRead = end;
        return numSamples;
    }

    const int count = static_cast<int> (at - samplesRead) + 1;
    samplesRead = at + 1;
    if (frameStartHere)
    {
        const auto f = waiting[waitHead++ % backlog];
        take (f, static_cast<int64_t> (at - blockStartSample));
    }
    else
    {
        // No frame start for longer than the source lives without one.
        current.locked = false;
        haveRun = false;
        runLength = 0;
    }
    return count;
}

void FrameStartReader::startRun (const FrameStart& f, int32_t index) noexcept
{
    haveRun = true;
    runLength = 1;
    pointCount = 1;
    newest = 0;
    points[0] = { 0, f.time };
    lastIndex = index;
    lastTime = f.time;
    periodSeconds = 1.0 / exactFramesPerSecond (f.rate);
}

void FrameStartReader::fit (double& smoothedNewest, double& secondsPerFrame) const noexcept
{
    const auto& last = points[static_cast<size_t> (newest)];
    smoothedNewest = last.time;
    secondsPerFrame = periodSeconds;
    if (pointCount < 2)
        return;

    // Times relative to the oldest start, for precision.
    const int oldest = (newest - pointCount + 1 + window) % window;
    const auto& base = points[static_cast<size_t> (oldest)];
    std::array<double, window> x {}, y {}, residual {};
    for (int i = 0; i < pointCount; ++i)
    {
        const auto& p = points[static_cast<size_t> ((oldest + i) % window)];
        x[static_cast<size_t> (i)] = static_cast<double> (p.frames - base.frames);
        y[static_cast<size_t> (i)] = p.time - base.time;
    }

    // Least squares through the starts at most `limit` above the line `slope`, `intercept`.
    double slope = 0.0, intercept = 0.0;
    const auto leastSquares = [&] (double limit) noexcept
    {
        double n = 0.0, sx = 0.0, sy = 0.0;
        for (int i = 0; i < pointCount; ++i)
            if (residual[static_cast<size_t> (i)] <= limit)
            {
                n += 1.0;
                sx += x[static_cast<size_t> (i)];
                sy += y[static_cast<size_t> (i)];
            }
        const double mx = sx / n, my = sy / n;
        double sxx = 0.0, sxy = 0.0;
        for (int i = 0; i < pointCount; ++i)
            if (residual[static_cast<size_t> (i)] <= limit)
            {
                const double dx = x[static_cast<size_t> (i)] - mx;
                sxx += dx * dx;
                sxy += dx * (y[static_cast<size_t> (i)] - my);
            }
        if (n < 2.0 || sxx <= 0.0)
            return false;
        slope = sxy / sxx;
        intercept = my - slope * mx;
        for (int i = 0; i < pointCount; ++i)
            residual[static_cast<size_t> (i)] = y[static_cast<size_t> (i)] - (intercept + slope * x[static_cast<size_t> (i)]);
        return true;
    };

    // A start is delayed on its way, never early: the line through all of them, then again
    // through the earlier half (a few late ones in a row tilt the first), moved down to the
    // earliest.
    if (!leastSquares (std::numeric_limits<double>::infinity()))
        return;
    if (pointCount >= 4)
    {
        auto sorted = residual;
        const auto middle = sorted.begin() + pointCount / 2;
        std::nth_element (sorted.begin(), middle, sorted.begin() + pointCount);
        const double slopeBefore = slope, interceptBefore = intercept;
        const auto residualBefore = residual;
        if (!leastSquares (*middle))
        {
            slope = slopeBefore;
            intercept = interceptBefore;
            residual = residualBefore;
        }
    }
    double lowest = residual[0];
    for (int i = 1; i < pointCount; ++i)
        lowest = std::min (lowest, residual[static_cast<size_t> (i)]);
    smoothedNewest = base.time + intercept + slope * x[static_cast<size_t> (pointCount - 1)] + lowest;
    secondsPerFrame = slope;
}

void FrameStartReader::take (const FrameStart& f, int64_t sampleInBlock) noexcept
{
    if (!isValidAt (f.frame, f.rate))
        return; // the parsers give none such; a frame that does not exist is no frame
    const int32_t index = toFrameIndex (f.frame, f.rate);
    current.rate = f.rate;
    current.rateKnown = true;

    if (f.locate)
    {
        // A position, shown at once; the stream that follows it locks afresh.
        haveRun = false;
        runLength = 0;
        current.locked = false;
        current.newFrame = true;
        current.frame = f.frame;
        current.frameDelay = 0.0;
        current.nextFrameTold = false;
        return;
    }

    bool follows = false;
    if (haveRun && f.rate == fromRate)
    {
        const int32_t day = framesPerDayAt (f.rate);
        const int32_t frames = ((index - lastIndex) % day + day) % day;
        if (frames == 0)
            return; // the same frame again: a second copy of it
        const double seconds = f.time - lastTime;
        if (frames <= 4 * framesBetween && seconds > 0.0)
        {
            const double perFrame = seconds / frames;
            const double nominal = 1.0 / exactFramesPerSecond (f.rate);
            follows = pointCount >= 2 ? std::abs (seconds / periodSeconds - frames) < 0.5
                                      : perFrame >= nominal / (fastestSpeed * 1.05) && perFrame <= nominal / (slowestSpeed * 0.95);
        }
        if (follows)
        {
            const auto& last = points[static_cast<size_t> (newest)];
            newest = (newest + 1) % window;
            points[static_cast<size_t> (newest)] = { last.frames + frames, f.time };
            pointCount = std::min (pointCount + 1, window);
            ++runLength;
            lastIndex = index;
            lastTime = f.time;
        }
    }
    if (!follows)
        startRun (f, index);
    fromRate = f.rate;

    double smoothed = f.time, perFrame = periodSeconds;
    fit (smoothed, perFrame);
    if (pointCount >= 2)
        periodSeconds = perFrame;
    const double speed = (1.0 / exactFramesPerSecond (f.rate)) / periodSeconds;

    current.newFrame = true;
    current.frame = fromFrameIndex (static_cast<int64_t> (index) - 1, f.rate); // the frame just ended: this one plays from here
    current.nextFrameTold = true;
    current.speed = pointCount >= 2 ? speed : 1.0;
    current.locked = runLength >= lockAfter && speed >= slowestSpeed && speed <= fastestSpeed;
    current.frameDelay = (blockTime + static_cast<double> (sampleInBlock) * secondsPerSample - smoothed) / secondsPerSample;
    current.liveSeconds = liveSeconds();
    lockLostAt =
        blockStartSample + static_cast<uint64_t> (sampleInBlock) + static_cast<uint64_t> (std::ceil (current.liveSeconds * sampleRate));
}
