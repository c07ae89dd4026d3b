/*
 * Tests the 25 fps timecode arithmetic: conversion between a time and its index in a day of
 * 2160000 frames, steps forward, and the distance between two indices. Tables cover the edges,
 * midnight above all, and one loop runs through the whole day.
 */
#include "timecode/Timecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace
{
void expectTimecode (Timecode t, int h, int m, int s, int f)
{
    EXPECT_EQ (t.hours, h);
    EXPECT_EQ (t.minutes, m);
    EXPECT_EQ (t.seconds, s);
    EXPECT_EQ (t.frames, f);
}
} // namespace

TEST (Timecode, FromFrameIndexWrapsBothWays)
{
    struct Case
    {
        int64_t index;
        int h, m, s, f;
    };
    // A C++ remainder keeps the sign of the dividend, so a negative index needs a day added: -1
    // becomes 2159999. For the largest index, 55807 is 37 minutes (55500), 12 seconds (300) and 7
    // frames.
    const Case cases[] = {
        { 0, 0, 0, 0, 0 },
        { -1, 23, 59, 59, 24 },
        { -2160001, 23, 59, 59, 24 },
        { -2160000, 0, 0, 0, 0 },
        { 2160000, 0, 0, 0, 0 },
        { 2160001, 0, 0, 0, 1 },
        { 2159999, 23, 59, 59, 24 },
        { 90000 + 1500 * 2 + 25 * 3 + 4, 1, 2, 3, 4 },
        { std::numeric_limits<int64_t>::max(), 0, 37, 12, 7 },   // 9223372036854775807 = 55807 mod 2160000
        { std::numeric_limits<int64_t>::min(), 23, 22, 47, 17 }, // floored: 2104192 mod 2160000
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        expectTimecode (fromFrameIndex (c.index), c.h, c.m, c.s, c.f);
    }
}

TEST (Timecode, EveryIndexOfTheDayRoundTrips)
{
    for (int32_t i = 0; i < framesPerDay; ++i)
    {
        const auto t = fromFrameIndex (i);
        // ASSERT ends the test at the first bad index instead of reporting up to two million.
        ASSERT_EQ (toFrameIndex (t), i);
        ASSERT_TRUE (t.hours < 24 && t.minutes < 60 && t.seconds < 60 && t.frames < 25);
    }
}

TEST (Timecode, ToFrameIndexAndSuccessors)
{
    EXPECT_EQ (toFrameIndex ({ 23, 59, 59, 24 }), 2159999);
    EXPECT_EQ (toFrameIndex ({ 1, 0, 0, 0 }), 90000);
    EXPECT_EQ (toFrameIndex ({ 0, 1, 0, 0 }), 1500);
    expectTimecode (nextFrame ({ 23, 59, 59, 24 }), 0, 0, 0, 0);
    expectTimecode (framesAfter ({ 23, 59, 59, 24 }, 2), 0, 0, 0, 1);
    expectTimecode (nextFrame ({ 0, 0, 59, 24 }), 0, 1, 0, 0);
}

TEST (Timecode, FrameDistanceIsCircular)
{
    struct Case
    {
        int32_t a, b, expected;
    };
    // The shorter way round counts: 2159998 to 1 is 3 across midnight. Half a day, 1080000, is the
    // greatest distance; one frame more gives 1079999.
    const Case cases[] = {
        { 0, 2159999, 1 }, { 2159998, 1, 3 }, { 0, 1080000, 1080000 }, { 5, 5, 0 }, { 100, 40, 60 }, { 1080001, 0, 1079999 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (frameDistance (c.a, c.b), c.expected) << c.a << " " << c.b;
        EXPECT_EQ (frameDistance (c.b, c.a), c.expected) << c.b << " " << c.a;
    }
}
