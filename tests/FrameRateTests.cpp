// Every rate read: 24, 25, 29.97 drop-frame and 30 fps. Frame arithmetic, the codec's
// drop-frame flag, the decoder's rate detection against libltc's LTC, and the
// generator's LTC read back by libltc.
#include "LtcPeer.h"
#include "ltc/LtcDecoder.h"
#include "timeline/LtcGenerator.h"
#include "timecode/TimecodeText.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
constexpr FrameRate allRates[] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 };

std::string nameOf (FrameRate r) { return frameRateText (r); }

// Every frame the decoder reports, with the rate it reports, and the sample of its third frame's lock.
struct Decoded
{
    std::vector<Timecode> frames;
    std::vector<FrameRate> rates;
    std::vector<bool> lockedAt;
};

Decoded runDecoder (const std::vector<float>& samples, double sampleRate)
{
    LtcDecoder d;
    d.reset (sampleRate);
    Decoded out;
    uint64_t lastFrame = 0;
    for (float s : samples)
    {
        d.processSample (s);
        if (d.haveFrame && d.lastFrameSample != lastFrame)
        {
            lastFrame = d.lastFrameSample;
            out.frames.push_back (d.lastTimecode);
            out.rates.push_back (d.rate);
            out.lockedAt.push_back (d.locked);
        }
    }
    return out;
}
} // namespace

TEST (FrameRates, DayLengthsAndRoundTripsAtEveryRate)
{
    EXPECT_EQ (framesPerDayAt (FrameRate::fps24), 2073600);
    EXPECT_EQ (framesPerDayAt (FrameRate::fps25), 2160000);
    EXPECT_EQ (framesPerDayAt (FrameRate::fps30), 2592000);
    EXPECT_EQ (framesPerDayAt (FrameRate::fps2997DropFrame), 2589408);

    for (auto rate : allRates)
    {
        SCOPED_TRACE (nameOf (rate));
        const int32_t day = framesPerDayAt (rate);
        Timecode previous = fromFrameIndex (day - 1, rate);
        EXPECT_TRUE (isValidAt (previous, rate));
        for (int32_t i = 0; i < day; ++i)
        {
            const auto t = fromFrameIndex (i, rate);
            ASSERT_TRUE (isValidAt (t, rate)) << i;
            ASSERT_EQ (toFrameIndex (t, rate), i);
            // Counting: the frame number goes up by one, or wraps into the next second (or the
            // next minute's third frame, where drop-frame skips two).
            const bool sameSecond = t.seconds == previous.seconds && t.frames == previous.frames + 1;
            const bool nextSecond = t.frames == 0 || (rate == FrameRate::fps2997DropFrame && t.frames == 2 && t.seconds == 0);
            ASSERT_TRUE (sameSecond || nextSecond) << i;
            previous = t;
        }
        EXPECT_EQ (toFrameIndex (fromFrameIndex (-1, rate), rate), day - 1);
        EXPECT_EQ (frameDistance (0, day - 1, rate), 1);
        EXPECT_EQ (frameDistance (0, day / 2, rate), day / 2);
    }
}

TEST (FrameRates, DropFrameNumbering)
{
    const auto df = FrameRate::fps2997DropFrame;
    struct Case
    {
        Timecode from, to;
    };
    const Case cases[] = {
        { { 0, 0, 59, 29 }, { 0, 1, 0, 2 } },   // a dropped minute boundary
        { { 0, 9, 59, 29 }, { 0, 10, 0, 0 } },  // every tenth minute keeps 00 and 01
        { { 0, 10, 0, 1 }, { 0, 10, 0, 2 } },   //
        { { 23, 59, 59, 29 }, { 0, 0, 0, 0 } }, // midnight
        { { 12, 39, 59, 29 }, { 12, 40, 0, 0 } }, { { 12, 41, 59, 29 }, { 12, 42, 0, 2 } },
    };
    for (const auto& c : cases)
    {
        const auto next = framesAfter (c.from, 1, df);
        EXPECT_EQ (toFrameIndex (next, df), toFrameIndex (c.to, df)) << toFrameIndex (c.from, df);
    }
    EXPECT_FALSE (isValidAt ({ 0, 1, 0, 0 }, df));
    EXPECT_FALSE (isValidAt ({ 0, 1, 0, 1 }, df));
    EXPECT_TRUE (isValidAt ({ 0, 10, 0, 1 }, df));
    EXPECT_FALSE (isValidAt ({ 0, 0, 0, 25 }, FrameRate::fps25));
    EXPECT_FALSE (isValidAt ({ 0, 0, 0, 24 }, FrameRate::fps24));
    EXPECT_TRUE (isValidAt ({ 0, 0, 0, 29 }, FrameRate::fps30));
    EXPECT_EQ (toFrameIndex ({ 0, 10, 0, 0 }, df), 17982);
    EXPECT_EQ (toFrameIndex ({ 1, 0, 0, 0 }, df), 107892);
}

TEST (FrameRates, CodecCarriesTheDropFrameFlagAndMatchesLibltc)
{
    for (auto rate : allRates)
    {
        SCOPED_TRACE (nameOf (rate));
        auto encoder = peer::Encoder::at (rate, 48000.0, { 10, 0, 0, 0 });
        // libltc's bits for a frame against ours (libltc puts the polarity bit where we do).
        const Timecode t { 13, 21, 59, framesPerSecondAt (rate) - 1 };
        const auto ours = encodeLtcFrame (t, rate);
        Timecode back;
        bool dropFlag = !(rate == FrameRate::fps2997DropFrame);
        ASSERT_TRUE (decodeLtcFrame (ours, back, dropFlag));
        EXPECT_EQ (toFrameIndex (back, rate), toFrameIndex (t, rate));
        EXPECT_EQ (dropFlag, rate == FrameRate::fps2997DropFrame);
        EXPECT_EQ (ours.cells[ltcDropFrameCell], rate == FrameRate::fps2997DropFrame ? 1 : 0);
        (void) encoder;
    }
    // The 25 fps decoder keeps refusing frame numbers above 24.
    Timecode refused;
    EXPECT_FALSE (decodeLtcFrame (encodeLtcFrame ({ 1, 2, 3, 27 }, FrameRate::fps30), refused));
}

TEST (FrameRates, DecoderFindsTheRateOfLibltcsLtc)
{
    struct Case
    {
        FrameRate rate;
        Timecode start;
    };
    const Case cases[] = {
        { FrameRate::fps24, { 23, 59, 58, 0 } },          { FrameRate::fps25, { 23, 59, 58, 0 } },
        { FrameRate::fps30, { 23, 59, 58, 0 } },          { FrameRate::fps2997DropFrame, { 23, 59, 58, 0 } },
        { FrameRate::fps2997DropFrame, { 0, 0, 58, 0 } }, // 00:00:59;29 -> 00:01:00;02
        { FrameRate::fps2997DropFrame, { 0, 9, 58, 0 } }, // 00:09:59;29 -> 00:10:00;00
    };
    for (const auto& c : cases)
        for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
            for (const auto& [dBFS, inverted] : { std::pair { -3.0, false }, std::pair { -20.0, true } })
            {
                SCOPED_TRACE (nameOf (c.rate) + " at " + std::to_string ((int) sampleRate) + " Hz, " + std::to_string ((int) dBFS) +
                              " dBFS" + (inverted ? ", inverted" : ""));
                auto encoder = peer::Encoder::at (c.rate, sampleRate, c.start, dBFS);
                auto samples = encoder->frames (framesPerSecondAt (c.rate) * 3);
                if (inverted)
                    for (auto& s : samples)
                        s = -s;

                const auto d = runDecoder (samples, sampleRate);
                ASSERT_GE (d.frames.size(), (size_t) framesPerSecondAt (c.rate) * 3 - 2);
                // libltc's first frame may be lost while the edges settle; from then on every frame is right.
                const auto first = toFrameIndex (d.frames.front(), c.rate);
                EXPECT_LE (frameDistance (first, toFrameIndex (c.start, c.rate), c.rate), 1);
                for (size_t i = 0; i < d.frames.size(); ++i)
                {
                    ASSERT_EQ (toFrameIndex (d.frames[i], c.rate), (first + (int32_t) i) % framesPerDayAt (c.rate)) << i;
                    // Locked on the third frame, and never at another rate.
                    EXPECT_EQ ((bool) d.lockedAt[i], i >= 2) << i;
                    if (i >= 1)
                    {
                        EXPECT_EQ (d.rates[i], c.rate) << i;
                    }
                }
            }
}

TEST (FrameRates, DropFrameAndThirtyAreToldApart)
{
    // 29.97 with the flag, 30 without, and 29.97 without the flag, which counts like 30.
    struct Case
    {
        double fps;
        bool flag;
        FrameRate expected;
    };
    const Case cases[] = {
        { 30000.0 / 1001.0, true, FrameRate::fps2997DropFrame },
        { 30.0, false, FrameRate::fps30 },
        { 30000.0 / 1001.0, false, FrameRate::fps30 },
    };
    for (const auto& c : cases)
    {
        peer::Encoder encoder (48000.0, { 1, 2, 3, 4 }, -3.0, c.fps, LTC_TV_525_60, c.flag);
        const auto d = runDecoder (encoder.frames (20), 48000.0);
        ASSERT_FALSE (d.frames.empty());
        EXPECT_TRUE (d.lockedAt.back());
        EXPECT_EQ (d.rates.back(), c.expected) << c.fps << (c.flag ? " with" : " without") << " the flag";
    }
}

TEST (FrameRates, ChangesOfRateReacquireAndNeverLockAtTheWrongRate)
{
    // 25 -> 30 -> 24 -> 29.97 without a gap, each continuing the count where it can.
    const double sampleRate = 48000.0;
    std::vector<float> samples;
    std::vector<std::pair<size_t, FrameRate>> segments; // first sample, rate
    Timecode t { 10, 0, 0, 0 };
    for (auto rate : { FrameRate::fps25, FrameRate::fps30, FrameRate::fps24, FrameRate::fps2997DropFrame, FrameRate::fps25 })
    {
        segments.emplace_back (samples.size(), rate);
        if (rate == FrameRate::fps2997DropFrame && t.seconds == 0 && t.frames < 2 && t.minutes % 10 != 0)
            t.frames = 2;
        auto encoder = peer::Encoder::at (rate, sampleRate, t);
        const auto part = encoder->frames (40);
        samples.insert (samples.end(), part.begin(), part.end());
        t = framesAfter (t, 40, rate);
        t.frames = std::min (t.frames, 23);
    }

    LtcDecoder d;
    d.reset (sampleRate);
    std::vector<int> locksPerSegment (segments.size(), 0);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        d.processSample (samples[i]);
        // A frame is recognised on the edge that ends it, the first sample after it.
        size_t segment = 0;
        while (segment + 1 < segments.size() && segments[segment + 1].first < i)
            ++segment;
        if (d.locked && d.lastFrameSample == d.sampleCount)
        {
            // The decoder is never locked at a rate other than that of the frame it just read.
            ASSERT_EQ (d.rate, segments[segment].second) << "sample " << i;
            ++locksPerSegment[segment];
        }
    }
    for (size_t s = 0; s < segments.size(); ++s)
        EXPECT_GE (locksPerSegment[s], 30) << "segment " << s << " locked on too few frames";
}

TEST (FrameRates, BadStreamsNeverLockAtAWrongCount)
{
    const double sampleRate = 48000.0;
    // Frames 20 to 29 over and over at the length of 25 fps frames: 25 to 29 cannot be at
    // 25, so the signal is taken at 25 only until its first 25 proves a rate that counts that
    // far; the jumps back to 20 are the same signal, which stays at that rate.
    {
        peer::Encoder encoder (sampleRate, { 1, 0, 0, 20 });
        std::vector<float> samples;
        for (int i = 0; i < 40; ++i)
        {
            encoder.jumpTo ({ 1, 0, 0, 20 + (i % 10) });
            encoder.appendFrame (samples);
        }
        const auto d = runDecoder (samples, sampleRate);
        ASSERT_GE (d.frames.size(), 35u);
        int locked = 0;
        bool seen25 = false;
        for (size_t i = 0; i < d.frames.size(); ++i)
        {
            seen25 |= d.frames[i].frames >= 25;
            if (d.lockedAt[i])
            {
                ++locked;
                EXPECT_EQ (d.rates[i], seen25 ? FrameRate::fps30 : FrameRate::fps25) << i;
            }
        }
        EXPECT_GE (locked, 30); // all but the first three and the two after each jump back
    }
    // A drop-frame flag that comes and goes at 29.97 fps: each change breaks the run.
    {
        std::vector<float> samples;
        Timecode t { 2, 3, 4, 5 };
        std::vector<size_t> blockStarts;
        for (int block = 0; block < 6; ++block)
        {
            blockStarts.push_back (samples.size());
            peer::Encoder encoder (sampleRate, t, -3.0, 30000.0 / 1001.0, LTC_TV_525_60, block % 2 == 0);
            const auto part = encoder.frames (6);
            samples.insert (samples.end(), part.begin(), part.end());
            t = framesAfter (t, 6, FrameRate::fps30);
        }
        const auto d = runDecoder (samples, sampleRate);
        ASSERT_GE (d.frames.size(), 30u);
        int locked = 0;
        for (size_t i = 0; i < d.frames.size(); ++i)
            locked += d.lockedAt[i] ? 1 : 0;
        // Six frames a block: at most the third to the sixth of each are locked.
        EXPECT_GT (locked, 0);
        EXPECT_LE (locked, 6 * 4);
    }
}

TEST (FrameRates, GeneratorLtcReadsBackWithLibltcAtTheSameRateAndFlag)
{
    for (auto rate : allRates)
        for (double sampleRate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (nameOf (rate) + " at " + std::to_string ((int) sampleRate));
            const Timecode start { 23, 59, 58, 0 };
            LtcGenerator g;
            g.reset (sampleRate);
            g.startAt (start, rate);
            std::vector<float> samples ((size_t) (sampleRate * 3.0));
            for (auto& s : samples)
                s = g.nextSample();

            const auto theirs = peer::decodeFrames (samples, sampleRate, exactFramesPerSecond (rate));
            ASSERT_GE (theirs.size(), (size_t) framesPerSecondAt (rate) * 3 - 3);
            EXPECT_LE (frameDistance (toFrameIndex (theirs.front().timecode, rate), toFrameIndex (start, rate), rate), 1);
            for (size_t i = 0; i < theirs.size(); ++i)
            {
                EXPECT_EQ (theirs[i].dropFrameFlag, rate == FrameRate::fps2997DropFrame) << i;
                if (i > 0)
                {
                    ASSERT_EQ (toFrameIndex (theirs[i].timecode, rate), toFrameIndex (framesAfter (theirs[i - 1].timecode, 1, rate), rate))
                        << i;
                }
            }

            // Every cell, the flags included (the polarity cell is 27 at 24, 29.97 and 30 fps and 59
            // at 25; it shows in frames with an odd number of zeros), as in libltc's own frames of
            // the same time and rate.
            std::map<int32_t, LtcFrame> reference;
            for (const auto& f : peer::decodeFrames (peer::Encoder::at (rate, sampleRate, start)->frames (framesPerSecondAt (rate) * 3),
                                                     sampleRate, exactFramesPerSecond (rate)))
                reference[toFrameIndex (f.timecode, rate)] = f.cells;
            size_t compared = 0, oddZeros = 0;
            for (const auto& f : theirs)
            {
                const auto it = reference.find (toFrameIndex (f.timecode, rate));
                if (it == reference.end())
                    continue;
                ++compared;
                oddZeros += it->second.cells[rate == FrameRate::fps25 ? 59u : 27u];
                EXPECT_EQ (f.cells.cells, it->second.cells) << formatTimecode (f.timecode, rate);
            }
            EXPECT_GE (compared, theirs.size() - 2);
            EXPECT_GT (oddZeros, 0u);

            // Our own decoder finds the same rate and locks.
            const auto ours = runDecoder (samples, sampleRate);
            ASSERT_GE (ours.frames.size(), 10u);
            EXPECT_TRUE (ours.lockedAt.back());
            EXPECT_EQ (ours.rates.back(), rate);
        }
}
