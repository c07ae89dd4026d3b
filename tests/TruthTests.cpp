// While Locked, every output carries what the source actually played at that sample: the
// shows are made by libltc, so every frame, rate and sample position is known.
#include "TruthShow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace
{
void report (const char* name, const truth::Verdict& v)
{
    const auto s = truth::spreadOf (v.arrivalToRightMs);
    std::printf ("%-40s checked %7lld  wrong %lld (within 1.5 s of a change: %lld)  arrival to first right packet "
                 "median %.0f / p99 %.0f / max %.0f ms over %zu\n",
                 name, (long long) v.checked, (long long) v.wrong, (long long) v.wrongInGrace, s.median, s.p99, s.max,
                 v.arrivalToRightMs.size());
    for (const auto& w : v.firstWrongs)
        std::printf ("    %s\n", w.c_str());
}

void expectTrue (const char* name, const truth::Verdict& v, int64_t minChecked)
{
    report (name, v);
    EXPECT_EQ (v.wrong, 0) << name;
    EXPECT_GE (v.checked, minChecked) << name << ": it must lock to be checked";
}

// Random show `seed` (90 s), at 48 kHz for even seeds and 44.1 kHz for odd ones, and its name.
std::pair<truth::Show, std::string> randomShow (uint32_t seed)
{
    std::mt19937 rng (seed);
    const double sampleRate = seed % 2 == 0 ? 48000.0 : 44100.0;
    return { truth::build (truth::randomSegments (rng, 90.0), sampleRate, seed),
             "show " + std::to_string (seed) + " at " + std::to_string ((int) sampleRate) + " Hz" };
}
} // namespace

TEST (Truth, RandomShowsSendWhatWasPlayed)
{
    for (uint32_t seed = 1; seed <= 12; ++seed)
    {
        const auto [show, name] = randomShow (seed);
        SCOPED_TRACE (name);
        const auto v = truth::run (show, seed);
        expectTrue (name.c_str(), v, 1000);
        EXPECT_EQ (v.wrongAfterTheInputs, 0);
    }
}

TEST (Truth, EventsMadeAheadSendWhatWasPlayedOnceAndInOrder)
{
    // The same shows with each block's events made ahead and sent as their time comes, those
    // taken back (a jump, a stop, another rate) never sent: what leaves is still what was
    // played, each boundary once, in order, and none made after its time once a change has
    // been taken up.
    for (uint32_t seed = 1; seed <= 6; ++seed)
    {
        const auto [show, shown] = randomShow (seed);
        const auto name = "made ahead, " + shown;
        SCOPED_TRACE (name);
        const auto v = truth::run (show, seed, true);
        expectTrue (name.c_str(), v, 1000);
        EXPECT_EQ (v.sentTwiceOrOutOfOrder, 0);
        EXPECT_EQ (v.wrongAfterTheInputs, 0);
        EXPECT_EQ (v.madeLate, 0);
    }
}

TEST (Truth, WhatIsTakenBackNeverLeaves)
{
    // From another JACK client's output (no input latency) a block's own samples are still ahead
    // of their time when it is read: what a jump, a stop or another rate takes back from its
    // sample on must never leave, so no kind is ever sent twice for one sample. Jumps at exact
    // speed and under varispeed, beside the random shows.
    std::vector<std::pair<truth::Show, std::string>> shows;
    for (const double speed : { 1.0, 0.97, 1.04 })
        for (const int jump : { 1, -2, 10, -3000 })
        {
            truth::Segment seg;
            seg.speed = speed;
            seg.start = { 5, 0, 0, 0 };
            seg.seconds = 5.0;
            seg.jumps = { { 1.5, jump }, { 3.2, -jump } };
            shows.emplace_back (truth::build ({ seg }, 48000.0),
                                "25 fps at " + std::to_string (speed) + "x, jumps of " + std::to_string (jump));
        }
    for (uint32_t seed = 1; seed <= 4; ++seed)
        shows.push_back (randomShow (seed));
    for (size_t i = 0; i < shows.size(); ++i)
    {
        const auto& [show, name] = shows[i];
        SCOPED_TRACE (name);
        const auto v = truth::run (show, (uint32_t) i + 1, true, true);
        EXPECT_EQ (v.sentForOneSampleTwice, 0);
        EXPECT_EQ (v.sentTwiceOrOutOfOrder, 0);
        EXPECT_GT (v.checked, 100) << "it must lock to be checked";
    }
}

TEST (Truth, ARateIsNeverCarriedOverFromAnEarlierSource)
{
    // 25 fps at 1.01x after 30 fps: alone it is read right; after the 30 fps source it must be too.
    for (double gap : { 0.3, 0.0 })
        for (double sampleRate : { 44100.0, 48000.0 })
        {
            truth::Segment first;
            first.rate = FrameRate::fps30;
            first.seconds = 3.0;
            first.lastFrameCut = 0.5;
            truth::Segment second;
            second.rate = FrameRate::fps25;
            second.speed = 1.01;
            second.start = { 11, 20, 0, 3 };
            second.seconds = 12.0;
            second.gapBefore = gap;
            const auto name = std::string ("30 fps, then 25 fps at 1.01x, gap ") + std::to_string (gap) + " s at " +
                              std::to_string ((int) sampleRate) + " Hz";
            SCOPED_TRACE (name);
            const auto v = truth::run (truth::build ({ first, second }, sampleRate), 7);
            expectTrue (name.c_str(), v, 300);
            ASSERT_EQ (v.arrivalToRightMs.size(), 2u); // both sources were sent right
            EXPECT_LE (v.arrivalToRightMs[1], 1500.0);
        }
}

TEST (Truth, SmallJumpsAreTakenOnceTheNewRunLocks)
{
    // An edit, a cue jump or a splice moves the count by a few frames: the outputs must not
    // stay that many frames off for as long as the source plays.
    for (auto rate : { FrameRate::fps25, FrameRate::fps2997DropFrame })
        for (int jump : { 1, 2, 3, -1 })
            for (double speed : { 1.0, 1.04 })
            {
                truth::Segment seg;
                seg.rate = rate;
                seg.speed = speed;
                seg.start = { 9, 59, 58, 10 };
                seg.seconds = 6.0;
                seg.jumps = { { 2.0, jump } };
                const auto name = std::string (rate == FrameRate::fps25 ? "25 fps" : "29.97 DF") + " at " + std::to_string (speed) +
                                  "x, jump " + std::to_string (jump);
                SCOPED_TRACE (name);
                const auto v = truth::run (truth::build ({ seg }, 48000.0), 3);
                expectTrue (name.c_str(), v, 300);
                // Right again within three frames and the next boundary once the jumped run locks.
                ASSERT_EQ (v.arrivalToRightMs.size(), 2u);
                EXPECT_LE (v.arrivalToRightMs[1], 200.0);
            }
}

TEST (Truth, AnInputWhoseRateIsNotProvenNeverLocks)
{
    // Half a second of LTC off its nominal speed, with no 25, no wrap and no flag to prove its
    // rate, between silences: nothing is ever sent as Locked.
    for (auto rate : { FrameRate::fps24, FrameRate::fps25, FrameRate::fps30 })
    {
        truth::Segment seg;
        seg.rate = rate;
        seg.speed = 1.06;
        seg.start = { 1, 2, 3, 4 };
        seg.seconds = 0.5;
        seg.gapBefore = 0.5;
        SCOPED_TRACE (framesPerSecondAt (rate));
        const auto v = truth::run (truth::build ({ seg, seg }, 48000.0), 5);
        EXPECT_EQ (v.checked, 0);
    }
}

TEST (Truth, ASpeedChangedAtOnceIsFollowed)
{
    // A varispeed control moved at once within one source: the outputs must begin their frames
    // where the input's begin again, not drift on at the old speed.
    for (auto rate : { FrameRate::fps24, FrameRate::fps25, FrameRate::fps30 })
        for (const auto& [from, to] : { std::pair { 1.0, 0.8 }, { 1.26, 0.83 }, { 1.1, 0.9 }, { 0.8, 1.26 }, { 1.0, 1.03 } })
        {
            truth::Segment seg;
            seg.rate = rate;
            seg.speed = from;
            seg.seconds = 8.0;
            seg.speedAt = { { 3.0, to } };
            const auto name =
                std::to_string (framesPerSecondAt (rate)) + " fps, " + std::to_string (from) + "x then " + std::to_string (to) + "x";
            SCOPED_TRACE (name);
            expectTrue (name.c_str(), truth::run (truth::build ({ seg }, 48000.0), 11), 300);
        }
}
