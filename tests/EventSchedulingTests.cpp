// When events leave: the block clock, the rule for sending now, and the times the
// signal path stamps on its events.
#include "LtcPeer.h"
#include "bridge/EventScheduling.h"
#include "ltc/SignalPath.h"

#include <gtest/gtest.h>

#include <random>

TEST (EventScheduling, BlockClockSmoothsCallbackJitterOntoTheDevicesLine)
{
    for (const auto& [sampleRate, blockSize] : { std::pair { 48000.0, 64 }, std::pair { 44100.0, 256 }, std::pair { 48000.0, 2048 } })
    {
        SCOPED_TRACE (std::to_string (blockSize) + " samples at " + std::to_string ((int) sampleRate));
        // The device runs 50 ppm fast; callbacks come up to 20 % of a block late, at random.
        const double truePeriod = 1.0 / (sampleRate * 1.00005);
        const double block = blockSize * truePeriod;
        std::mt19937 random (7);
        std::uniform_real_distribution<double> lateness (0.0, 0.2 * block);
        BlockClock clock;
        clock.reset (sampleRate);
        double worst = 0.0;
        const double origin = 1000.0;
        const int blocks = (int) (60.0 / block); // a minute
        for (int b = 0; b < blocks; ++b)
        {
            const double ideal = origin + b * block;
            const double start = clock.startBlock (ideal + lateness (random), blockSize);
            // After twenty seconds to settle, the smoothed time stays on the device's line (plus a
            // constant: the mean lateness) within a quarter of the jitter's +/-10 % of a block.
            if (b * block > 20.0)
                worst = std::max (worst, std::abs (start - ideal - 0.1 * block));
        }
        EXPECT_LT (worst, 0.025 * block + 0.0001);
        EXPECT_NEAR (clock.secondsPerSample, truePeriod, truePeriod * 5e-4);
    }
}

TEST (EventScheduling, BlockClockStartsAgainAfterAJumpOrAClockThatWentBack)
{
    BlockClock clock;
    clock.reset (48000.0);
    const double block = 512 / 48000.0;
    double t = 50.0;
    for (int b = 0; b < 100; ++b, t += block)
        clock.startBlock (t, 512);
    // An xrun: the next callback comes 40 ms late, then the clock reads 30 ms earlier (both
    // beyond two blocks); a reading 5 ms off is jitter and only steers the line.
    EXPECT_DOUBLE_EQ (clock.startBlock (t + 0.040, 512), t + 0.040);
    EXPECT_DOUBLE_EQ (clock.startBlock (t + 0.040 + block - 0.030, 512), t + 0.040 + block - 0.030);
    const double expected = t + 0.040 + 2 * block - 0.030;
    EXPECT_NEAR (clock.startBlock (expected + 0.005, 512), expected, 1e-9);
}

TEST (EventScheduling, EachSampleIsDueTheStatedLatencyAfterItsCapture)
{
    // A device whose callbacks come once each block is captured, up to 20 % of a block late
    // at random; the largest block is the one in use. From the sample's capture on the
    // device's own clock to its due time is one and an eighth of a block plus 2 ms (plus the
    // callbacks' mean lateness, which the clock's line cannot tell from the device's time).
    for (const auto& [sampleRate, blockSize] : { std::pair { 48000.0, 64 }, std::pair { 44100.0, 512 }, std::pair { 48000.0, 2048 } })
    {
        SCOPED_TRACE (std::to_string (blockSize) + " samples at " + std::to_string ((int) sampleRate));
        const double block = blockSize / sampleRate;
        const double latency = outputLatencyFor (block);
        EXPECT_NEAR (latency, 1.125 * block + 0.002, 1e-12);
        std::mt19937 random (3);
        std::uniform_real_distribution<double> lateness (0.0, 0.2 * block);
        BlockClock clock;
        clock.reset (sampleRate);
        const double origin = 500.0;
        double worst = 0.0;
        for (int b = 0; b < (int) (30.0 / block); ++b)
        {
            const double callback = clock.startBlock (origin + (b + 1) * block + lateness (random), blockSize);
            const double first = firstSampleDueAt (callback, blockSize, clock.secondsPerSample, latency);
            if (b * block < 20.0)
                continue; // the line settles
            for (int i : { 0, blockSize / 2, blockSize - 1 })
            {
                const double captured = origin + (b * blockSize + i) / sampleRate;
                const double due = first + i * clock.secondsPerSample;
                worst = std::max (worst, std::abs (due - captured - latency - 0.1 * block));
            }
        }
        EXPECT_LT (worst, 0.025 * block + 0.0001);
    }
}

TEST (EventScheduling, WhenAnEventLeaves)
{
    struct Case
    {
        double due, now, lastSent, longestWait;
        bool leaves;
    };
    const Case cases[] = {
        { 10.000, 10.000, 9.99, 0.013, true },  // its time
        { 9.990, 10.000, 9.98, 0.013, true },   // late: at once
        { 10.005, 10.000, 9.99, 0.013, false }, // wait 5 ms
        { 10.013, 10.000, 9.99, 0.013, false }, // the longest wait
        { 10.020, 10.000, 9.99, 0.013, true },  // further ahead than any wait: at once
        { 10.005, 10.000, 10.01, 0.013, true }, // before the last one sent (the clock went back): at once, in order
    };
    for (const auto& c : cases)
        EXPECT_EQ (isDue (c.due, c.now, c.lastSent, c.longestWait), c.leaves) << c.due << " at " << c.now;
}

TEST (EventScheduling, EventsCarryTheTimeOfTheirSample)
{
    struct Sink : EventSink
    {
        std::vector<OutputEvent> events;
        void push (const OutputEvent& e) noexcept override { events.push_back (e); }
    };
    for (auto rate : { FrameRate::fps25, FrameRate::fps30 })
    {
        SignalPath path;
        path.prepare (48000.0);
        Sink sink;
        SignalSettings settings;
        settings.artNetEnabled = settings.mtcEnabled = true;
        settings.secondsPerSample = 1.0 / 48000.0;
        // Midnight on the way: the times know nothing of the timecode.
        const auto ltc = peer::Encoder::at (rate, 48000.0, { 23, 59, 59, 0 })->frames (framesPerSecondAt (rate) * 2);
        const int block = 480;
        for (size_t pos = 0; pos + block <= ltc.size(); pos += block)
        {
            settings.firstSampleDue = 100.0 + (double) pos / 48000.0 + 0.012; // the block's time plus the latency
            path.process (ltc.data() + pos, nullptr, block, settings, sink);
        }

        std::vector<double> artNet, quarters;
        for (const auto& e : sink.events)
            (e.kind == static_cast<uint8_t> (OutputEventKind::ArtNetTimecode) ? artNet : quarters).push_back (e.due);
        ASSERT_GT (artNet.size(), 20u);
        const double frame = 1.0 / exactFramesPerSecond (rate);
        for (size_t i = 1; i < artNet.size(); ++i)
            EXPECT_NEAR (artNet[i] - artNet[i - 1], frame, 1.0 / 48000.0) << i;
        for (size_t i = 2; i < quarters.size(); ++i) // after the full frame at the lock
            EXPECT_NEAR (quarters[i] - quarters[i - 1], frame / 4.0, 1.0 / 48000.0) << i;
    }
}
