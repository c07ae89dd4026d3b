// When events leave: the block clock, the rule for sending now, and the times the
// signal path stamps on its events.
#include "LtcPeer.h"
#include "bridge/EventScheduling.h"
#include "bridge/FrameOffsetSearch.h"
#include "ltc/SignalPath.h"

#include <gtest/gtest.h>

#include <random>

using orvoltc::FrameOffsetSearch;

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

TEST (EventScheduling, BlockClockTakesUpTheNewTimeLineAfterAStall)
{
    // A stalled JACK server runs the late cycle, the next one at once, and keeps time from
    // there. Two clocks in the same cycles, one of them called for the late cycle and one not
    // (a client that missed it), must agree from the first regular block on: the route places
    // messages by the difference between two such lines.
    for (const double stall : { 0.025, 0.040, 0.120 })
    {
        SCOPED_TRACE (stall);
        const double block = 512 / 48000.0;
        BlockClock both, missed;
        both.reset (48000.0);
        missed.reset (48000.0);
        double t = 50.0;
        for (int b = 0; b < 500; ++b, t += block)
        {
            both.startBlock (t, 512);
            missed.startBlock (t, 512);
        }
        const double late = t + stall, atOnce = late + 0.0004;
        both.startBlock (late, 512);
        both.startBlock (atOnce, 512);
        missed.startBlock (atOnce, 512);
        for (int b = 1; b <= 200; ++b)
        {
            const double reading = atOnce + b * block;
            const double a = both.startBlock (reading, 512), m = missed.startBlock (reading, 512);
            ASSERT_NEAR (a, reading, 1e-4) << "block " << b;
            ASSERT_NEAR (a, m, 1e-4) << "block " << b;
        }
    }
}

TEST (EventScheduling, BlockClockFollowsCallbacksThatMovedForGood)
{
    // After an xrun a client's callbacks can come later in the device's cycle from then on, by
    // less than the jump that starts the line again: within a few blocks the line follows them.
    for (const double step : { 0.004, 0.014, 0.020 })
    {
        SCOPED_TRACE (step);
        const double block = 512 / 48000.0;
        BlockClock clock;
        clock.reset (48000.0);
        double t = 50.0;
        for (int b = 0; b < 2000; ++b, t += block)
            clock.startBlock (t, 512);
        for (int b = 0; b < 200; ++b, t += block)
        {
            const double start = clock.startBlock (t + step, 512);
            if (b >= BlockClock::lateReadingsToStart + 4)
            {
                ASSERT_NEAR (start, t + step, 2e-4) << "block " << b;
            }
        }
    }
}

TEST (EventScheduling, LateCallbacksNowAndThenDoNotRestartTheLine)
{
    // Every fifth callback comes half a block late (a busy machine), the others on time with a
    // little jitter: a late one between on-time ones is jitter, not a move, so the line never
    // starts again and every block's time stays on the device's line.
    const double block = 512 / 48000.0;
    BlockClock clock;
    clock.reset (48000.0);
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> jitter (0.0, 0.0002);
    int restarts = 0;
    double worst = 0.0;
    for (int b = 0; b < 3000; ++b)
    {
        const double line = 20.0 + b * block;
        const double reading = line + jitter (rng) + (b % 5 == 4 ? 0.5 * block : 0.0);
        const int readingsBefore = clock.readings;
        const double start = clock.startBlock (reading, 512);
        if (b > 100)
        {
            restarts += clock.readings < readingsBefore || (clock.readings == 1 && readingsBefore > 0);
            worst = std::max (worst, std::abs (start - line));
        }
    }
    EXPECT_EQ (restarts, 0);
    EXPECT_LT (worst, 0.002) << "the line strays";
}

TEST (EventScheduling, AnXrunStartsOneSearchForTheRoutesOffset)
{
    // Settled at 1000; an xrun; the messages after it put the offset a period later (the client
    // missed a cycle). The xrun starts one search, which settles within a few messages, and the
    // later messages leave it settled: the flag is taken with the first message after it.
    orvoltc::MessagePlacement placement;
    uint64_t sample = 48000;
    for (int i = 0; i < 20; ++i, sample += 480)
        placement.offsetFor (1000 + (i % 2), sample, 512);
    ASSERT_FALSE (placement.isSearching());

    placement.xrunReported();
    int64_t offset = 0;
    int searchingMessages = 0;
    for (int i = 0; i < 40; ++i, sample += 480)
    {
        offset = placement.offsetFor (1512 + (i % 3), sample, 512);
        searchingMessages += placement.isSearching();
    }
    EXPECT_FALSE (placement.isSearching());
    EXPECT_NEAR ((double) offset, 1513.0, 2.0);
    EXPECT_LE (searchingMessages, orvoltc::FrameOffsetSearch::estimatesToAgree) << "one search, not one per message";

    // Messages taken back and made again bring earlier samples: no search.
    const uint64_t remadeFrom = sample - 3 * 480;
    placement.withdrawn (remadeFrom);
    for (uint64_t s = remadeFrom; s < sample; s += 480)
        EXPECT_NEAR ((double) placement.offsetFor (1513, s, 512), 1513.0, 2.0);
    EXPECT_FALSE (placement.isSearching());

    // Samples counted afresh (the app restarted its signal path) start a search.
    placement.offsetFor (700, 1000, 512);
    EXPECT_TRUE (placement.isSearching());
}

TEST (EventScheduling, TheRouteTakesTheNewOffsetAfterAnXrunAtOnce)
{
    // The estimates a JACK route makes of (JACK frame - input sample), one per message, at a
    // 512-frame period: the offset it places each message by.
    struct Case
    {
        const char* name;
        std::vector<int64_t> afterRestart; // the estimates after an xrun, in order
        int64_t settlesAt;
    };
    const std::vector<Case> cases {
        // The app missed a cycle: the offset is a period more; the lines settle from 30 samples off.
        { "missed a cycle",
          { 1482, 1490, 1497, 1502, 1505, 1508, 1509, 1510, 1511, 1511, 1512, 1512, 1512, 1512, 1512, 1512, 1512, 1512 },
          1511 },
        // The first estimate came from the late cycle itself, far off; then the right ones.
        { "late first estimate", { -400, 1000, 1001, 1000, 999, 1000, 1000, 1001, 1000, 1000 }, 1000 },
        // The new offset lies within half a period of the old one: the xrun alone says it moved.
        { "near the old offset", { 1200, 1201, 1200, 1199, 1200, 1200, 1201, 1200, 1200, 1200 }, 1200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FrameOffsetSearch search;
        for (int i = 0; i < 20; ++i)
            search.follow (1000 + (i % 3), false, 512);
        ASSERT_FALSE (search.isSearching());

        int64_t previous = search.follow (1000, false, 512);
        int steps = 0;
        for (size_t i = 0; i < c.afterRestart.size(); ++i)
        {
            const int64_t estimate = c.afterRestart[i];
            const int64_t offset = search.follow (estimate, i == 0, 512);
            // Never the offset from before the xrun where the estimates are a period away from
            // it, and never a guess more than half a period from the estimate at hand.
            EXPECT_LE (2 * std::abs (offset - estimate), 512) << "message " << i;
            steps += offset != previous;
            previous = offset;
        }
        EXPECT_FALSE (search.isSearching());
        EXPECT_NEAR ((double) previous, (double) c.settlesAt, 2.0);
        EXPECT_LE (steps, 3) << "on a grid in between: a guess, a better one at most, and the agreed offset";
    }

    // Without an xrun, a few estimates far off (a callback's line started again from a late
    // reading: the estimates are early by the lateness) leave a settled offset where it is;
    // eight in a row that agree elsewhere move it.
    {
        FrameOffsetSearch settled;
        for (int i = 0; i < 20; ++i)
            settled.follow (1000 + (i % 3), false, 512);
        const auto at = settled.follow (1000, false, 512);
        ASSERT_NEAR ((double) at, 1001.0, 1.0);
        for (const auto& burst : { std::vector<int64_t> { -94 }, { -94, 420, 700, 905 }, { 1600, 1601, 1600, 1599, 1600, 1600, 1600 } })
        {
            for (const auto estimate : burst)
                EXPECT_EQ (settled.follow (estimate, false, 512), at) << estimate;
            EXPECT_EQ (settled.follow (1000, false, 512), at);
            EXPECT_FALSE (settled.isSearching());
        }
        int64_t moved = 0;
        for (int i = 0; i < FrameOffsetSearch::estimatesToAgree; ++i)
            moved = settled.follow (1600, false, 512);
        EXPECT_EQ (moved, 1600);
    }

    // An input device that is not JACK's drifts against it: the offset stays until the
    // estimates are half a period away, then follows.
    FrameOffsetSearch drifting;
    int64_t offset = 0;
    for (int i = 0; i < 400; ++i)
    {
        offset = drifting.follow (1000 + i, false, 512);
        EXPECT_LE (std::abs (offset - (1000 + i)), 256 + FrameOffsetSearch::agreementSamples) << "message " << i;
    }
    EXPECT_GT (offset, 1256);
}

TEST (EventScheduling, EachSampleIsDueWhenItLeftTheSource)
{
    // A device whose callbacks come once each block is captured, up to 20 % of a block late at
    // random, and that reports 3 ms of latency on top. A sample is due when it left the source:
    // its capture less those 3 ms (plus the callbacks' mean lateness, which the clock's line
    // cannot tell from the device's time).
    for (const auto& [sampleRate, blockSize] : { std::pair { 48000.0, 64 }, std::pair { 44100.0, 512 }, std::pair { 48000.0, 2048 } })
    {
        SCOPED_TRACE (std::to_string (blockSize) + " samples at " + std::to_string ((int) sampleRate));
        const double block = blockSize / sampleRate;
        const double reported = 0.003;
        std::mt19937 random (3);
        std::uniform_real_distribution<double> lateness (0.0, 0.2 * block);
        BlockClock clock;
        clock.reset (sampleRate);
        const double origin = 500.0;
        double worst = 0.0;
        for (int b = 0; b < (int) (30.0 / block); ++b)
        {
            const double callback = clock.startBlock (origin + (b + 1) * block + lateness (random), blockSize);
            const double first = callback - blockSize * clock.secondsPerSample - reported;
            if (b * block < 20.0)
                continue; // the line settles
            for (int i : { 0, blockSize / 2, blockSize - 1 })
            {
                const double leftSource = origin + (b * blockSize + i) / sampleRate - reported;
                const double due = first + i * clock.secondsPerSample;
                worst = std::max (worst, std::abs (due - leftSource - 0.1 * block));
            }
        }
        EXPECT_LT (worst, 0.025 * block + 0.0001);
    }
}

TEST (EventScheduling, EventsAreMadeFarEnoughAheadForACallbackThatComesLate)
{
    // Callbacks come after their block is captured, up to a fifth of a block late at random;
    // the line through them runs at their mean lateness. Each block makes the events of the
    // samples after it ahead; those due before the next callback has run (and the bridge has
    // looked, the margin later) must all be made by then. The input's own latency moves every
    // due time earlier by as much, and the horizon with it.
    const auto blocksShort = [] (double sampleRate, int blockSize, double inputLatency, double ahead)
    {
        const double block = blockSize / sampleRate;
        std::mt19937 random (11);
        std::uniform_real_distribution<double> lateness (0.0, 0.2 * block);
        BlockClock clock;
        clock.reset (sampleRate);
        int shortOf = 0;
        double madeThrough = 0.0; // the latest due time made so far
        for (int b = 0; b < (int) (30.0 / block); ++b)
        {
            const double arrived = 500.0 + (b + 1) * block + lateness (random);
            const double callback = clock.startBlock (arrived, blockSize);
            if (b * block >= 5.0 && madeThrough < arrived + scheduleMarginSeconds) // the line settled
                ++shortOf;
            const double firstDue = callback - blockSize * clock.secondsPerSample - inputLatency;
            madeThrough = firstDue + block + ahead;
        }
        return shortOf;
    };
    for (const auto& [sampleRate, blockSize] : { std::pair { 48000.0, 64 }, std::pair { 44100.0, 512 }, std::pair { 48000.0, 2048 } })
        for (const double inputLatency : { 0.0, 0.004 })
        {
            SCOPED_TRACE (std::to_string (blockSize) + " samples at " + std::to_string ((int) sampleRate) + ", input latency " +
                          std::to_string (inputLatency));
            const double block = blockSize / sampleRate;
            const double latency = block + inputLatency;
            EXPECT_EQ (blocksShort (sampleRate, blockSize, inputLatency, aheadSecondsFor (block, latency, 0.0)), 0);
            if (blockSize == 2048)
            {
                EXPECT_GT (blocksShort (sampleRate, blockSize, inputLatency, latency + scheduleMarginSeconds), (int) (0.1 * 25.0 / block))
                    << "without the quarter block the late callbacks would come after their events were due";
            }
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
