// The outputs follow the source's clock: drift, varispeed, a ramp and drop-outs, with
// LTC made by libltc; the regenerated frames' phase against the input's, read by libltc.
#include "TestSignals.h"
#include "TruthShow.h"
#include "VarispeedRun.h"
#include "ltc/LtcDecoder.h"
#include "timecode/TimecodeText.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace
{
using namespace varispeed;

constexpr FrameRate allRates[] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 };

std::function<double (double)> constant (double speed)
{
    return [speed] (double) { return speed; };
}

std::string nameOf (const char* what, FrameRate rate, double sampleRate)
{
    return std::string (what) + ", " + frameRateText (rate) + " at " + std::to_string ((int) sampleRate) + " Hz";
}

// Feeds the samples to a fresh decoder, calling `onFrame (decoder)` on each frame it reads; returns the decoder.
template <typename OnFrame>
LtcDecoder decodeEach (const std::vector<float>& samples, double sampleRate, OnFrame onFrame)
{
    LtcDecoder d;
    d.reset (sampleRate);
    uint64_t last = 0;
    for (float x : samples)
    {
        d.processSample (x);
        if (d.haveFrame && d.lastFrameSample != last)
        {
            last = d.lastFrameSample;
            onFrame (d);
        }
    }
    return d;
}

// One start (the lock), every Art-Net packet and regenerated frame the next of the one
// before, and the phase within 0.5 ms of where it stood a second after the lock.
void expectFollowed (const Outcome& o)
{
    EXPECT_EQ (o.starts, 1);
    EXPECT_EQ (o.artNetBreaks, 0);
    EXPECT_EQ (o.regenBreaks, 0);
    EXPECT_EQ (o.quarterSlips, 0); // four quarter frames to each generated frame
    ASSERT_GT (o.phaseMs.size(), 100u);
    EXPECT_LE (spreadMs (o.phaseMs), 0.5);
}
// A source's speed over time, and the speed it ends at.
struct SpeedCase
{
    const char* name;
    std::function<double (double)> speedAt;
    double endSpeed;
};
} // namespace

TEST (Varispeed, OutputsFollowTheSourcesSpeed)
{
    const SpeedCase cases[] = {
        { "exact", constant (1.0), 1.0 },
        { "0.999x", constant (0.999), 0.999 },
        { "1.001x", constant (1.001), 1.001 },
        { "0.95x", constant (0.95), 0.95 },
        { "1.01x", constant (1.01), 1.01 },
        { "1.08x", constant (1.08), 1.08 },
        { "ramp 1.0 to 1.08 over 10 s", [] (double t) { return 1.0 + 0.08 * std::clamp ((t - 2.0) / 10.0, 0.0, 1.0); }, 1.08 },
    };
    for (const auto& c : cases)
        for (auto rate : allRates)
            for (double sampleRate : { 44100.0, 48000.0 })
            {
                SCOPED_TRACE (nameOf (c.name, rate, sampleRate));
                const auto o = runThrough (makeSource (rate, sampleRate, 14.0, c.speedAt));
                expectFollowed (o);
                EXPECT_NEAR (o.lastSpeed, c.endSpeed, 0.0005);
                // At its own rate the source leaves the generator exactly as it always ran.
                EXPECT_EQ (o.speedLeftOne, c.endSpeed != 1.0);
            }
}

TEST (Varispeed, DropOutsFreewheelAtTheLastSpeed)
{
    // The source runs on while silent; the holdover (500 ms) outlasts each gap.
    const SpeedCase cases[] = {
        { "1.08x throughout", constant (1.08), 1.08 },
        { "0.95x throughout", constant (0.95), 0.95 },
        { "1.0x, then 1.03x from the gap on", [] (double t) { return t < 5.0 ? 1.0 : 1.03; }, 1.03 },
    };
    for (const auto& c : cases)
        for (auto rate : { FrameRate::fps25, FrameRate::fps2997DropFrame })
        {
            SCOPED_TRACE (nameOf (c.name, rate, 48000.0));
            const auto source = makeSource (rate, 48000.0, 10.0, c.speedAt, { 10, 0, 0, 0 }, 5.0, 5.4);
            const auto o = runThrough (source);
            // Locked, then a freewheel through the gap, and never without signal after the lock.
            const auto firstLock = std::find (o.states.begin(), o.states.end(), SyncState::Locked);
            EXPECT_NE (std::find (firstLock, o.states.end(), SyncState::Freewheel), o.states.end());
            EXPECT_EQ (std::find (firstLock, o.states.end(), SyncState::NoSignal), o.states.end());
            // A source that changed speed in the gap is proven again (up to a second at 25 fps)
            // while the outputs run on at the old speed: once it locks they meet it again in one
            // step of the count or one new start on its frames (a full frame, one break).
            const bool changed = c.endSpeed == 1.03;
            const int rejoins = changed ? o.starts - 1 : 0;
            EXPECT_LE (rejoins, 1);
            EXPECT_GE (o.starts, 1);
            EXPECT_LE (o.artNetBreaks, rejoins); // a new start on the count the outputs already had is no break
            EXPECT_EQ (o.regenBreaks, rejoins);
            EXPECT_NEAR (o.lastSpeed, c.endSpeed, 0.0005);
            // Through the gap the regenerated frames stay on the silent source's frames; after
            // a change of speed in the gap they meet it again within two seconds of its return.
            EXPECT_LE (o.spreadMsOutside (changed ? 5.0 : 0.0, changed ? 7.4 : 0.0), 0.5);
        }
}

TEST (Varispeed, OneBadFrameLeavesTheSpeedAlone)
{
    // At 1.05x, 25 fps, 48 kHz; each fault once, at 5 s.
    const double speed = 1.05;
    const double frame = 1.0 / (25.0 * speed);
    struct Case
    {
        const char* name;
        std::function<double (double)> speedAt;
        std::function<void (Source&)> damage;
        double repeatAt = -1.0;
    };
    const Case cases[] = {
        { "clean", constant (speed), {} },
        // The source pauses for a frame: from then on the input is a frame behind.
        { "repeated frame", constant (speed), {}, 5.0 },
        // One frame 5 % long, the next so much shorter that the one after starts on time: 1.9 ms late.
        { "late frame",
          [=] (double t)
          {
              if (t >= 5.0 && t < 5.0 + frame)
                  return 1.0;
              return t >= 5.0 + frame && t < 5.0 + 2.0 * frame ? 1.0 / (2.0 / speed - 1.0) : speed;
          },
          {} },
        { "corrupted frame", constant (speed),
          [] (Source& s)
          {
              for (size_t i = 240000; i < 240060; ++i)
                  s.samples[i] = -s.samples[i];
          } },
        { "NaN and infinite samples", constant (speed),
          [] (Source& s)
          {
              for (size_t i = 240000; i < 240400; ++i)
                  s.samples[i] = (i % 2) != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
          } },
    };
    double cleanSpeed = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto source = makeSource (FrameRate::fps25, 48000.0, 10.0, c.speedAt, { 10, 0, 0, 0 }, 0.0, 0.0, c.repeatAt);
        if (c.damage)
            c.damage (source);
        const auto o = runThrough (source);
        // After the repeat the input counts a frame behind: once that run is locked the
        // outputs take its count in one step (a full frame, the repeated number again).
        const int steps = c.repeatAt < 0.0 ? 0 : 1;
        EXPECT_EQ (o.starts, 1 + steps);
        EXPECT_EQ (o.artNetBreaks, steps);
        EXPECT_EQ (o.regenBreaks, steps);
        // The late frame's own phase is the input's lateness, not the outputs'; between the
        // repeat and the step the outputs' frames carry numbers one ahead.
        EXPECT_LE (o.spreadMsOutside (5.0, steps != 0 ? 5.5 : 5.1), 0.5);
        if (cleanSpeed == 0.0)
            cleanSpeed = o.lastSpeed;
        // The speed followed once settled, before the fault and after it, is the clean run's.
        EXPECT_LE (o.speedStrayFrom (cleanSpeed, 4.0), 1e-4);
    }
}

TEST (Varispeed, ReadingRange)
{
    // 0.75x to 1.3x lock at every rate at 44.1 kHz and above; beyond, nothing locks.
    for (double speed : { 0.75, 0.82, 1.3, 0.7, 1.35 })
        for (auto rate : allRates)
            for (double sampleRate : { 44100.0, 96000.0 })
            {
                SCOPED_TRACE (nameOf ((std::to_string (speed) + "x").c_str(), rate, sampleRate));
                const auto o = runThrough (makeSource (rate, sampleRate, 4.0, constant (speed)));
                const bool inRange = speed >= 0.75 && speed <= 1.3;
                EXPECT_EQ (o.starts, inRange ? 1 : 0);
                if (inRange)
                {
                    EXPECT_EQ (o.regenBreaks, 0);
                    EXPECT_GT (o.regenFrames, (size_t) (2.0 * framesPerSecondAt (rate) * speed));
                    EXPECT_NEAR (o.lastSpeed, speed, 0.001);
                }
            }
}

TEST (Varispeed, ASlowSourceRightAfterAFastOneIsRead)
{
    // The range the decoder follows covers the slowest source from any followed state, not
    // only from a fresh start: after 30 fps at 1.25x, 24 and 25 fps at 0.8x lock and are sent right.
    for (auto rate : { FrameRate::fps24, FrameRate::fps25 })
        for (double gap : { 0.2, 0.0 })
        {
            truth::Segment fast;
            fast.rate = FrameRate::fps30;
            fast.speed = 1.25;
            fast.seconds = 3.0;
            fast.lastFrameCut = 0.4;
            truth::Segment slow;
            slow.rate = rate;
            slow.speed = 0.8;
            slow.start = { 3, 4, 5, 6 };
            slow.seconds = 5.0;
            slow.gapBefore = gap;
            SCOPED_TRACE (nameOf ("0.8x after 30 fps at 1.25x", rate, 48000.0) + (gap > 0.0 ? ", with a gap" : ", straight"));
            const auto v = truth::run (truth::build ({ fast, slow }, 48000.0), 2);
            EXPECT_EQ (v.wrong, 0);
            ASSERT_EQ (v.arrivalToRightMs.size(), 2u); // the slow source too was sent right
            EXPECT_LE (v.arrivalToRightMs[1], 2000.0);
        }
}

TEST (Varispeed, AnOffSpeedSourceLocksOnceItsNumbersProveItsRate)
{
    // Off its nominal speed a frame's length fits several rates: the lock waits for a 25 or
    // a wrap, then holds at that rate. After a drop-out it is proven again, as any source is;
    // a frame of a rate's exact length or the drop-frame flag proves it on the third frame.
    struct Case
    {
        FrameRate rate;
        double speed;
        Timecode firstLocked; // the source starts at 10:00:00:10
    };
    const Case cases[] = {
        { FrameRate::fps24, 1.08, { 10, 0, 1, 0 } },             // 23 then 0
        { FrameRate::fps25, 0.95, { 10, 0, 1, 0 } },             // 24 then 0 (the length is 1 % off 24 fps)
        { FrameRate::fps30, 0.95, { 10, 0, 0, 25 } },            // a 25
        { FrameRate::fps2997DropFrame, 1.08, { 10, 0, 0, 12 } }, // the flag tells at once: the third frame
        { FrameRate::fps25, 1.0, { 10, 0, 0, 12 } },             // exact speed: the third frame, as ever
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf ((std::to_string (c.speed) + "x").c_str(), c.rate, 48000.0));
        auto encoder = peer::Encoder::at (c.rate, 48000.0, { 10, 0, 0, 10 });
        encoder->setSpeed (c.speed);
        auto samples = encoder->frames (framesPerSecondAt (c.rate) * 2);
        samples.insert (samples.end(), 14400, 0.0f); // 0.3 s drop-out: the lock is lost
        const auto gapEnd = samples.size();
        const auto resumed = encoder->frames (framesPerSecondAt (c.rate) + 8);
        samples.insert (samples.end(), resumed.begin(), resumed.end());

        std::vector<std::pair<Timecode, bool>> frames; // each frame read, and whether locked on it
        std::vector<bool> afterGap;
        double speedBeforeGap = 0.0;
        decodeEach (samples, 48000.0,
                    [&] (const LtcDecoder& e)
                    {
                        frames.emplace_back (e.lastTimecode, e.locked);
                        if (e.sampleCount > gapEnd)
                            afterGap.push_back (e.locked);
                        else if (e.locked)
                            speedBeforeGap = e.speed();
                        if (e.locked)
                        {
                            EXPECT_EQ (e.rate, c.rate);
                        }
                    });
        const auto firstLocked = std::find_if (frames.begin(), frames.end(), [] (const auto& f) { return f.second; });
        ASSERT_NE (firstLocked, frames.end());
        EXPECT_EQ (toFrameIndex (firstLocked->first, c.rate), toFrameIndex (c.firstLocked, c.rate));
        EXPECT_NEAR (speedBeforeGap, c.speed, 0.002);
        // After the drop-out (the first frame may go to the first edge): locked again within a
        // second, from the third frame on where the flag or the length proves the rate.
        ASSERT_GE (afterGap.size(), (size_t) framesPerSecondAt (c.rate));
        EXPECT_TRUE (afterGap.back());
        if (c.rate == FrameRate::fps2997DropFrame || c.speed == 1.0)
        {
            for (size_t i = 0; i < afterGap.size(); ++i)
                EXPECT_EQ (afterGap[i], i >= 2) << i;
        }
    }
}

TEST (Varispeed, ATimeSpanningADisturbanceIsNoFramesLength)
{
    // 25 fps at 1.26x (19 samples a cell at 48 kHz: 1520 a frame). A held level of 80
    // samples before one frame breaks the bits; from the frame before, that frame then ends
    // 1600 samples later: exactly a 30 fps frame. It must not start a run at 30 fps.
    testsignals::BiphaseWriter w { 19 };
    std::vector<float> s;
    Timecode t { 10, 0, 0, 20 };
    for (int i = 0; i < 10; ++i, t = nextFrame (t))
        w.appendFrame (s, t);
    s.insert (s.end(), 80, s.back());
    // After the break its rate is proven again by the next wrap.
    for (int i = 0; i < 30; ++i, t = nextFrame (t))
        w.appendFrame (s, t);
    w.appendCell (s, 0);

    int lockedFrames = 0;
    decodeEach (s, 48000.0,
                [&] (const LtcDecoder& d)
                {
                    if (d.locked)
                    {
                        ++lockedFrames;
                        EXPECT_EQ (d.rate, FrameRate::fps25) << formatTimecode (d.lastTimecode);
                    }
                });
    EXPECT_GE (lockedFrames, 14); // from each wrap after 24 on
}

TEST (Varispeed, ASpeedChangedAtOnceIsMeasuredWithinThreeFrames)
{
    // A varispeed control moved at once, 1.00x to 1.03x: two frames in a row at the new length
    // are the new speed, taken as it is (one odd frame would only be smoothed in).
    for (auto rate : { FrameRate::fps25, FrameRate::fps30 })
    {
        peer::Encoder encoder (48000.0, { 1, 0, 0, 0 }, -6.0, exactFramesPerSecond (rate), peer::standardOf (rate), false);
        std::vector<float> samples;
        for (int i = 0; i < 50; ++i)
            encoder.appendFrame (samples);
        const auto stepAt = samples.size();
        encoder.setSpeed (1.03);
        for (int i = 0; i < 20; ++i)
            encoder.appendFrame (samples);

        LtcDecoder d;
        d.reset (48000.0);
        uint64_t lastFrame = 0;
        int framesAfterStep = 0;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            d.processSample (samples[i]);
            if (d.haveFrame && d.lastFrameSample != lastFrame)
            {
                lastFrame = d.lastFrameSample;
                // A frame is taken on its last edge: the first whole frame at the new speed ends a frame after the step.
                if (i > stepAt && ++framesAfterStep >= 3)
                {
                    ASSERT_NEAR (d.speed(), 1.03, 0.001)
                        << framesPerSecondAt (rate) << " fps, frame " << framesAfterStep << " after the step";
                }
                else if (i < stepAt)
                {
                    ASSERT_NEAR (d.speed(), 1.0, 0.001);
                }
            }
        }
        EXPECT_GE (framesAfterStep, 15);
    }
}

TEST (Varispeed, QuietLtcIsRegeneratedOnTheFramesOfTheLoud)
{
    // Quiet LTC is read by the conditioned reading, which takes each frame a filter's delay and
    // part of a bit late: the outputs still begin each frame where the same LTC played loud
    // has them, at exact speed and off it.
    for (double speed : { 1.0, 1.03 })
        for (auto rate : { FrameRate::fps25, FrameRate::fps30 })
        {
            SCOPED_TRACE (nameOf (speed == 1.0 ? "exact" : "1.03x", rate, 48000.0));
            const auto loud = makeSource (rate, 48000.0, 8.0, constant (speed));
            auto quiet = loud;
            for (auto& x : quiet.samples)
                x *= 0.005f; // about -50 dBFS
            const auto a = runThrough (loud);
            const auto b = runThrough (quiet);
            ASSERT_GT (a.phaseMs.size(), 100u);
            ASSERT_GT (b.phaseMs.size(), 100u);
            const auto mean = [] (const std::vector<double>& v) { return std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size(); };
            // Within a sample at 48 kHz; the reading's own delay left in would be 0.09 to 0.1 ms.
            EXPECT_NEAR (mean (b.phaseMs), mean (a.phaseMs), 0.05) << "mean phase in ms, quiet against loud";
        }
}
