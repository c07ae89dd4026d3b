#include "LtcPeer.h"
#include "TestSignals.h"
#include "ltc/LtcDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace
{
struct Decoded
{
    Timecode timecode;
    bool locked;
};

// Feeds the samples and records each newly decoded frame with the lock flag at that moment.
std::vector<Decoded> run (LtcDecoder& d, const std::vector<float>& samples)
{
    std::vector<Decoded> out;
    uint64_t lastFrame = d.lastFrameSample;
    for (float x : samples)
    {
        d.processSample (x);
        if (d.haveFrame && d.lastFrameSample != lastFrame)
        {
            lastFrame = d.lastFrameSample;
            out.push_back ({ d.lastTimecode, d.locked });
        }
    }
    return out;
}

// A frame is recognised when its last bit ends, at the next edge: give the last frame one.
std::vector<float> withTail (std::vector<float> samples)
{
    const float last = samples.empty() ? 0.5f : samples.back();
    for (int i = 0; i < 12; ++i)
        samples.push_back (last > 0.0f ? -0.5f : 0.5f);
    return samples;
}

void expectConsecutiveWithLockOnThird (const std::vector<Decoded>& decoded, Timecode firstSent, int sent)
{
    ASSERT_GE (decoded.size(), (size_t) sent - 1);
    // The very first frame may be lost while the first edge only starts the measurement.
    const int skipped = sent - (int) decoded.size();
    ASSERT_TRUE (skipped == 0 || skipped == 1) << skipped;
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        EXPECT_EQ (toFrameIndex (decoded[i].timecode), toFrameIndex (framesAfter (firstSent, (int64_t) i + skipped))) << i;
        EXPECT_EQ (decoded[i].locked, i >= 2) << i;
    }
}
} // namespace

TEST (LtcDecoder, DecodesLibltcAcrossMidnightAtCommonRates)
{
    struct Variant
    {
        const char* name;
        double dBFS;
        float gain;
        float offset;
    };
    const Variant variants[] = {
        { "plain", -3.0, 1.0f, 0.0f },
        { "inverted", -3.0, -1.0f, 0.0f },
        { "-20 dBFS", -20.0, 1.0f, 0.0f },
        { "DC offset", -3.0, 1.0f, 0.03f },
    };
    const Timecode start { 23, 59, 59, 15 };
    constexpr int count = 30;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& v : variants)
        {
            SCOPED_TRACE (testing::Message() << rate << " " << v.name);
            peer::Encoder encoder (rate, start, v.dBFS);
            auto samples = withTail (encoder.frames (count));
            for (auto& x : samples)
                x = x * v.gain + v.offset;

            LtcDecoder d;
            d.reset (rate);
            expectConsecutiveWithLockOnThird (run (d, samples), start, count);
            EXPECT_TRUE (d.locked);
        }
}

TEST (LtcDecoder, IntervalClassesAt48kHz)
{
    enum Class
    {
        shortHalf,
        longBit,
        invalid
    };
    const std::pair<int, Class> cases[] = {
        { 7, invalid },  { 8, shortHalf }, { 12, shortHalf }, { 17, shortHalf }, { 18, invalid },
        { 19, longBit }, { 24, longBit },  { 29, longBit },   { 30, invalid },
    };

    for (const auto& [interval, expected] : cases)
    {
        SCOPED_TRACE (interval);
        std::vector<float> s;
        float level = 0.5f;
        auto run = [&] (int n)
        {
            for (int i = 0; i < n; ++i)
                s.push_back (level);
            level = -level;
        };
        run (24); // the first edge only starts the measurement
        run (24);
        run (24); // three edges measured: bitsFilled 3
        run (interval);
        s.push_back (level); // the edge that closes the measured interval

        LtcDecoder d;
        d.reset (48000.0);
        for (float x : s)
            d.processSample (x);

        switch (expected)
        {
            case shortHalf:
                EXPECT_TRUE (d.halfBitPending);
                EXPECT_EQ (d.bitsFilled, 3);
                break;
            case longBit:
                EXPECT_FALSE (d.halfBitPending);
                EXPECT_EQ (d.bitsFilled, 4);
                break;
            case invalid:
                EXPECT_FALSE (d.halfBitPending);
                EXPECT_EQ (d.bitsFilled, 0);
                break;
        }
    }
}

TEST (LtcDecoder, HalfBitThenLongRestartsTheCount)
{
    std::vector<float> s;
    float level = 0.5f;
    for (int n : { 24, 24, 24, 24, 12, 24 })
    {
        for (int i = 0; i < n; ++i)
            s.push_back (level);
        level = -level;
    }
    s.push_back (level);

    LtcDecoder d;
    d.reset (48000.0);
    for (float x : s)
        d.processSample (x);
    EXPECT_EQ (d.bitsFilled, 1); // reset by the lone half bit, then the 0 pushed
    EXPECT_EQ (d.bitHistory.cells[79], 0);
    EXPECT_FALSE (d.halfBitPending);
}

TEST (LtcDecoder, DeadBandEdgesAndTheRateFloor)
{
    LtcDecoder d;
    d.reset (48000.0);
    for (float x : { 0.04f, -0.04f, 0.0f, std::nanf ("") })
        d.processSample (x);
    EXPECT_EQ (d.sampleCount, 4u);
    EXPECT_EQ (d.lastPolarity, 0);
    EXPECT_EQ (d.lastEdgeSample, 0u);

    d.processSample (0.041f);
    EXPECT_EQ (d.lastPolarity, 1);
    EXPECT_EQ (d.lastEdgeSample, 5u);
    EXPECT_EQ (d.bitsFilled, 0); // the first edge is never classified

    d.reset (4000.0);
    EXPECT_EQ (d.sampleRate, 8000.0);
    EXPECT_EQ (d.halfBitSamples, 2.0);
    // At the floor rate a cell is 4 samples: clean LTC at 4 samples per cell locks.
    const auto samples = withTail (testsignals::consecutiveFrames ({ 1, 0, 0, 0 }, 6, 4));
    expectConsecutiveWithLockOnThird (run (d, samples), { 1, 0, 0, 0 }, 6);
}

TEST (LtcDecoder, RepeatedLateAndBrokenSequences)
{
    const Timecode a { 10, 0, 0, 0 };
    testsignals::BiphaseWriter w;
    std::vector<float> s;
    for (int k : { 0, 1, 2, 3, 3, 4, 5, 6 }) // a repeated frame, as from a paused source
        w.appendFrame (s, framesAfter (a, k));
    for (int i = 0; i < 80; ++i)
        w.appendCell (s, 0); // zero bits keep the edges valid: the next frame comes exactly 0.08 s after the last
    for (int k : { 7, 20, 21, 22 })
        w.appendFrame (s, framesAfter (a, k));
    w.appendCell (s, 0);

    LtcDecoder d;
    d.reset (48000.0);
    const auto decoded = run (d, s);

    const std::pair<int, bool> expected[] = {
        { 0, false }, { 1, false }, { 2, true },  { 3, true },   { 3, false },  { 4, false },
        { 5, true },  { 6, true },  { 7, false }, { 20, false }, { 21, false }, { 22, true },
    };
    ASSERT_EQ (decoded.size(), std::size (expected));
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        EXPECT_EQ (toFrameIndex (decoded[i].timecode), toFrameIndex (framesAfter (a, expected[i].first))) << i;
        EXPECT_EQ (decoded[i].locked, expected[i].second) << i;
    }
}

TEST (LtcDecoder, LosesLockAfterTimeoutAndOnInvalidInterval)
{
    LtcDecoder d;
    d.reset (48000.0);
    run (d, testsignals::consecutiveFrames ({ 1, 2, 3, 4 }, 5));
    ASSERT_TRUE (d.locked);

    // Silence: no edges, lock goes once more than floor(0.16 * rate) samples pass since the frame.
    const uint64_t since = d.sampleCount - d.lastFrameSample;
    const uint64_t toTimeout = d.lockTimeout - since;
    for (uint64_t i = 0; i < toTimeout; ++i)
        d.processSample (0.0f);
    EXPECT_TRUE (d.locked);
    d.processSample (0.0f);
    EXPECT_FALSE (d.locked);
    EXPECT_TRUE (d.haveFrame);

    LtcDecoder e;
    e.reset (48000.0);
    run (e, testsignals::consecutiveFrames ({ 1, 2, 3, 4 }, 5));
    ASSERT_TRUE (e.locked);
    for (int i = 0; i < 5; ++i)
        e.processSample (e.lastPolarity > 0 ? -0.5f : 0.5f); // 1-sample intervals are invalid
    EXPECT_FALSE (e.locked);
    EXPECT_EQ (e.bitsFilled, 0);
    EXPECT_EQ (e.consecutiveFrames, 0);
}

TEST (LtcDecoder, BackwardsLtcIsNotDecoded)
{
    peer::Encoder encoder (48000.0, { 5, 0, 0, 0 });
    std::vector<float> samples;
    for (int i = 0; i < 20; ++i)
        encoder.appendFrame (samples, true);

    LtcDecoder d;
    d.reset (48000.0);
    EXPECT_TRUE (run (d, samples).empty());
    EXPECT_FALSE (d.haveFrame);
}

TEST (LtcDecoder, ReadsNoisyLtcAsWellAsWithoutFollowingTheBitPeriod)
{
    // 150 frames of libltc's 25 fps LTC at 48 kHz, its two levels scaled to +/- peak, with
    // white noise (uniform in +/- noise) added. Following the bit period must cost nothing
    // at exact speed: each minimum is what the decoder read before it followed the bit
    // period, on the same signals (libltc's own reading is printed beside it).
    struct Row
    {
        double peak, noise;
        int minLocked;
    };
    const Row rows[] = {
        { 0.14, 0.13, 148 }, { 0.14, 0.15, 145 },  { 0.14, 0.178, 127 }, { 0.5, 0.465, 148 },
        { 0.5, 0.535, 125 }, { 0.07, 0.065, 117 }, { 0.07, 0.075, 103 }, { 0.07, 0.089, 80 },
    };
    const Timecode start { 10, 0, 0, 0 };
    peer::Encoder encoder (48000.0, start, -17.0);
    const auto clean = encoder.frames (151); // the 150th frame ends on the first edge of the next
    for (const auto& row : rows)
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> noise (-(float) row.noise, (float) row.noise);
        std::vector<float> samples;
        for (float x : clean)
        {
            // libltc's 8-bit levels lie 17.5 steps either side of 127.5 at -17 dBFS.
            const float level = ((x * 127.0f + 128.0f) - 127.5f) / 17.5f;
            samples.push_back (level * (float) row.peak + noise (rng));
        }

        LtcDecoder d;
        d.reset (48000.0);
        int locked = 0;
        for (const auto& f : run (d, samples))
            locked += f.locked && toFrameIndex (f.timecode) < toFrameIndex (start) + 150;
        const auto theirs = peer::decode (samples, 48000.0).size();
        std::printf ("peak %.2f, noise +/-%.3f: %d of 150 frames locked (before following the bit period: %d); libltc reads %zu\n",
                     row.peak, row.noise, locked, row.minLocked, theirs);
        EXPECT_GE (locked, row.minLocked) << "peak " << row.peak << ", noise " << row.noise;
    }
}
