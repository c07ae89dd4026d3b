#include "LtcPeer.h"
#include "ltc/LtcDecoder.h"
#include "timeline/LtcGenerator.h"

#include <gtest/gtest.h>

namespace
{
// Samples of each cell of one frame, as the generator reports its cell index.
std::vector<std::vector<float>> cellsOfOneFrame (LtcGenerator& g)
{
    std::vector<std::vector<float>> cells (80);
    for (int guard = 0; guard < 100000; ++guard)
    {
        const int cell = g.cellIndex;
        cells[(size_t) cell].push_back (g.nextSample());
        if (cell == 79 && g.cellIndex == 0)
            break;
    }
    return cells;
}
} // namespace

TEST (LtcGenerator, StoppedGeneratorIsSilentAndStill)
{
    LtcGenerator g;
    g.reset (48000.0);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (g.nextSample(), 0.0f);
    EXPECT_EQ (toFrameIndex (g.timecode), 0);

    g.startAt ({ 1, 0, 0, 0 });
    for (int i = 0; i < 100; ++i)
        g.nextSample();
    g.stop();
    const auto t = g.timecode;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (g.nextSample(), 0.0f);
    EXPECT_EQ (toFrameIndex (g.timecode), toFrameIndex (t));
}

TEST (LtcGenerator, WaveformOfMidnightFrame)
{
    LtcGenerator g;
    g.reset (48000.0);
    g.startAt ({ 0, 0, 0, 0 });
    const auto cells = cellsOfOneFrame (g);

    EXPECT_EQ (cells[0].size(), 25u); // the double-precision accumulation makes the first cell one longer
    EXPECT_EQ (cells[1].size(), 24u);
    for (int k = 0; k <= 58; ++k)
        for (float v : cells[(size_t) k])
            ASSERT_EQ (v, k % 2 == 0 ? 0.5f : -0.5f) << "cell " << k;

    EXPECT_EQ (cells[59].front(), -0.5f);
    EXPECT_EQ (cells[59].back(), 0.5f);
    EXPECT_EQ (cells[79].front(), 0.5f);
    EXPECT_EQ (cells[79].back(), -0.5f);
    // The mid-cell transition of a 1 cell falls on its 13th sample.
    EXPECT_EQ (cells[66][11], cells[66][0]);
    EXPECT_EQ (cells[66][12], -cells[66][0]);

    EXPECT_EQ (toFrameIndex (g.timecode), 1);
    EXPECT_EQ (g.nextSample(), 0.5f); // every frame starts at the same polarity
}

TEST (LtcGenerator, WrapsAtMidnightAndHonoursTheRateFloor)
{
    LtcGenerator g;
    g.reset (4000.0);
    EXPECT_EQ (g.sampleRate, 8000.0);
    g.startAt ({ 23, 59, 59, 24 });
    for (int i = 0; i < 80 * 4 - 1; ++i)
        g.nextSample();
    EXPECT_EQ (toFrameIndex (g.timecode), 2159999);
    g.nextSample();
    EXPECT_EQ (toFrameIndex (g.timecode), 0);
}

TEST (LtcGenerator, OutputDecodesWithLibltcAndOurDecoder)
{
    // 8000 Hz is the lowest rate: two samples a half cell, where a 1's mid-cell change must land.
    for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const Timecode start { 23, 59, 57, 0 };
        LtcGenerator g;
        g.reset (rate);
        g.startAt (start);

        std::vector<float> samples ((size_t) (rate * 4.0));
        for (auto& s : samples)
        {
            s = g.nextSample();
            ASSERT_TRUE (s == 0.5f || s == -0.5f);
        }

        const auto theirs = peer::decode (samples, rate);
        ASSERT_GE (theirs.size(), 95u);
        // libltc may miss the first frame while it finds its speed; from then on nothing is missing.
        const int first = toFrameIndex (theirs.front());
        EXPECT_LE (frameDistance (first, toFrameIndex (start)), 1);
        for (size_t i = 1; i < theirs.size(); ++i)
            ASSERT_EQ (toFrameIndex (theirs[i]), toFrameIndex (framesAfter (theirs[i - 1], 1))) << i;
        EXPECT_EQ (toFrameIndex (theirs.back()), toFrameIndex (framesAfter (start, 98)));

        LtcDecoder d;
        d.reset (rate);
        int32_t expected = toFrameIndex (start);
        int decodedCount = 0;
        uint64_t lastFrame = 0;
        for (float s : samples)
        {
            d.processSample (s);
            if (d.haveFrame && d.lastFrameSample != lastFrame)
            {
                lastFrame = d.lastFrameSample;
                ASSERT_EQ (toFrameIndex (d.lastTimecode), expected);
                expected = toFrameIndex (framesAfter (d.lastTimecode, 1));
                ++decodedCount;
            }
        }
        EXPECT_EQ (decodedCount, 99); // the 100th frame's last bit ends with the signal
        EXPECT_TRUE (d.locked);
    }
}
