/*
 * Checks the 80-cell LTC frame at 25 fps from both sides: timecodes are encoded and their cells
 * inspected, and frames, some altered by hand, are decoded again. The whole day is round-tripped,
 * which alone would miss an error shared by encoder and decoder, so a sample of frames is also
 * compared with libltc. Decoding depends on the sync cells and the value limits but not on parity.
 */
#include "LtcPeer.h"
#include "timecode/LtcFrame.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Counts over all 80 cells, sync word included, because the parity rule is that this total is
// even.
int zeroCells (const LtcFrame& f)
{
    int n = 0;
    for (auto c : f.cells)
        n += c == 0;
    return n;
}

// Digits are written lowest bit first over an encoded midnight frame, so values a real timecode
// cannot hold can be built. Cell 59 is not recomputed, so parity may be wrong here.
LtcFrame frameWithDigits (int frameUnits, int frameTens, int hourUnits = 0, int hourTens = 0)
{
    auto f = encodeLtcFrame ({});
    for (int b = 0; b < 4; ++b)
        f.cells[(size_t) b] = (uint8_t) ((frameUnits >> b) & 1);
    for (int b = 0; b < 2; ++b)
        f.cells[(size_t) (8 + b)] = (uint8_t) ((frameTens >> b) & 1);
    for (int b = 0; b < 4; ++b)
        f.cells[(size_t) (48 + b)] = (uint8_t) ((hourUnits >> b) & 1);
    for (int b = 0; b < 2; ++b)
        f.cells[(size_t) (56 + b)] = (uint8_t) ((hourTens >> b) & 1);
    return f;
}
} // namespace

TEST (LtcFrame, EncodesKnownFrames)
{
    const auto midnight = encodeLtcFrame ({ 0, 0, 0, 0 });
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (midnight.cells[(size_t) i], i == 59 ? 1 : 0) << i;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (midnight.cells[(size_t) (64 + i)], ltcSyncWord[i] - '0');
    // 63 zeros among the first 64 cells plus 3 in the sync word.
    EXPECT_EQ (zeroCells (midnight), 66);

    const auto one = encodeLtcFrame ({ 0, 0, 0, 1 });
    EXPECT_EQ (one.cells[0], 1);
    // The 1 in cell 0 already makes the zero count even, so the parity cell drops back to 0.
    EXPECT_EQ (one.cells[59], 0);
    EXPECT_EQ (zeroCells (one), 66);

    const auto last = encodeLtcFrame ({ 23, 59, 59, 24 });
    // Each digit has its own cells, lowest bit first: frame 24 is units 4 (cell 2) and tens 2
    // (cell 9), and hour 23 is units 3 (48, 49) and tens 2 (57). Cell 59 stays 0 because 51 + 3
    // zeros is already even.
    const std::set<int> ones { 2, 9, 16, 19, 24, 26, 32, 35, 40, 42, 48, 49, 57 };
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (last.cells[(size_t) i], ones.count (i) ? 1 : 0) << i;
    EXPECT_EQ (zeroCells (last), 54);
}

TEST (LtcFrame, WholeDayRoundTripsWithEvenZeroCount)
{
    for (int32_t i = 0; i < framesPerDay; ++i)
    {
        const auto t = fromFrameIndex (i);
        const auto f = encodeLtcFrame (t);
        Timecode back { -1, -1, -1, -1 };
        ASSERT_TRUE (decodeLtcFrame (f, back)) << i;
        ASSERT_EQ (toFrameIndex (back), i);
        ASSERT_EQ (zeroCells (f) % 2, 0) << i;
    }
}

TEST (LtcFrame, EverySingleSyncCellErrorIsRejected)
{
    for (int32_t idx : { 0, 1234567, 2159999 })
    {
        for (int cell = 64; cell < 80; ++cell)
        {
            auto f = encodeLtcFrame (fromFrameIndex (idx));
            f.cells[(size_t) cell] ^= 1;
            Timecode out { 7, 7, 7, 7 };
            EXPECT_FALSE (decodeLtcFrame (f, out)) << cell;
            EXPECT_EQ (out.hours, 7); // untouched on failure
            EXPECT_EQ (out.frames, 7);
        }
    }
}

TEST (LtcFrame, BoundChecks)
{
    struct Case
    {
        LtcFrame frame;
        bool valid;
        int frames, hours;
    };
    // Cells 41 and 42 weigh 2 and 4 within the tens digit, giving 60 minutes; 25 and 26 do the
    // same for seconds.
    auto minuteTens6 = encodeLtcFrame ({});
    minuteTens6.cells[41] = 1;
    minuteTens6.cells[42] = 1; // minutes tens 6
    auto secondTens6 = encodeLtcFrame ({});
    secondTens6.cells[25] = 1;
    secondTens6.cells[26] = 1;

    // The limit applies to tens and units combined: 2 * 10 + 4 passes as frame 24, one more fails.
    // The frames and hours of a refused row are never compared.
    const Case cases[] = {
        { frameWithDigits (15, 0), true, 15, 0 }, // a units digit above 9 is not refused on its own
        { frameWithDigits (5, 2), false, 0, 0 },  // 25 frames
        { frameWithDigits (4, 2), true, 24, 0 },
        { frameWithDigits (0, 0, 4, 2), false, 0, 0 }, // 24 hours
        { frameWithDigits (0, 0, 3, 2), true, 0, 23 },
        { minuteTens6, false, 0, 0 },
        { secondTens6, false, 0, 0 },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        Timecode out;
        EXPECT_EQ (decodeLtcFrame (cases[i].frame, out), cases[i].valid) << i;
        if (cases[i].valid)
        {
            EXPECT_EQ (out.frames, cases[i].frames) << i;
            EXPECT_EQ (out.hours, cases[i].hours) << i;
        }
    }
}

TEST (LtcFrame, WrongParityIsStillAccepted)
{
    auto f = encodeLtcFrame ({ 12, 34, 56, 7 });
    f.cells[59] ^= 1;
    Timecode out;
    ASSERT_TRUE (decodeLtcFrame (f, out));
    EXPECT_EQ (toFrameIndex (out), toFrameIndex ({ 12, 34, 56, 7 }));
}

TEST (LtcFrame, MatchesLibltcBitForBit)
{
    // 7919 shares no factor with the day's 2160000 frames, so the 273 samples vary in every field
    // instead of repeating the same frame number.
    for (int32_t idx = 0; idx < framesPerDay; idx += 7919)
    {
        const auto t = fromFrameIndex (idx);
        SCOPED_TRACE (idx);

        LTCFrame theirs;
        // The local frame starts uninitialised, and all 80 cells are compared below.
        ltc_frame_reset (&theirs);
        auto s = peer::toSmpte (t);
        ltc_time_to_frame (&theirs, &s, LTC_TV_625_50, 0); // no date, parity in cell 59 at 25 fps
        const auto theirCells = peer::cellsOf (theirs);
        const auto ours = encodeLtcFrame (t);
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ (ours.cells[(size_t) i], theirCells.cells[(size_t) i]) << "cell " << i;

        Timecode back;
        // Decoding libltc's cells tests the decoder without relying on our encoder.
        ASSERT_TRUE (decodeLtcFrame (theirCells, back));
        EXPECT_EQ (toFrameIndex (back), idx);
    }
}
