// Timecode from messages (MTC, Art-Net) rather than LTC: the MTC reading of hand-made bytes, and
// the timeline following frame starts as they would come, its regenerated LTC read by libltc
// and held against when the source began each frame.
#include "LtcPeer.h"
#include "artnet/ArtTimecodeIn.h"
#include "ltc/SignalPath.h"
#include "mtc/MtcAssembler.h"
#include "timeline/FrameStartReader.h"
#include "timeline/SourceFollower.h"
#include "timeline/SourceSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Quarter frames as bytes, written out from the MIDI Time Code standard's table.
std::vector<Bytes> quarterFrames (std::initializer_list<uint8_t> data)
{
    std::vector<Bytes> out;
    for (auto d : data)
        out.push_back ({ 0xF1, d });
    return out;
}

struct Taken
{
    std::vector<FrameStart> starts;
    int broken = 0;
};

Taken feed (MtcAssembler& mtc, const std::vector<Bytes>& messages, double firstTime = 0.0)
{
    Taken t;
    double time = firstTime;
    for (const auto& m : messages)
    {
        const auto r = mtc.take (m.data(), (int) m.size(), time);
        if (r == MtcAssembler::Result::frameStart)
            t.starts.push_back (mtc.frameStart());
        t.broken += r == MtcAssembler::Result::broken;
        time += 0.01;
    }
    return t;
}
} // namespace

TEST (MtcIn, ASetGivesTheFrameTwoOnAtTheNextPieceZero)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> set; // pieces 0..7
        Timecode startsAtNextPieceZero;
        FrameRate rate;
    };
    const Case cases[] = {
        // 01:02:03:04 at 25: frames 4, seconds 3, minutes 2, hours 1, rate code 1 in piece 7.
        { "25 fps", quarterFrames ({ 0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72 }), { 1, 2, 3, 6 }, FrameRate::fps25 },
        // 00:00:59:28 at 29.97 drop-frame: two on is 00:01:00:02, 00 and 01 being skipped.
        { "drop-frame", quarterFrames ({ 0x0C, 0x11, 0x2B, 0x33, 0x40, 0x50, 0x60, 0x74 }), { 0, 1, 0, 2 }, FrameRate::fps2997DropFrame },
        // 23:59:59:23 at 24: two on is past midnight.
        { "24 fps, midnight", quarterFrames ({ 0x07, 0x11, 0x2B, 0x33, 0x4B, 0x53, 0x67, 0x71 }), { 0, 0, 0, 1 }, FrameRate::fps24 },
        // 12:34:56:29 at 30 (hours 12 = 0x0C, minutes 34 = 0x22, seconds 56 = 0x38, frames 29 = 0x1D).
        { "30 fps", quarterFrames ({ 0x0D, 0x11, 0x28, 0x33, 0x42, 0x52, 0x6C, 0x76 }), { 12, 34, 57, 1 }, FrameRate::fps30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MtcAssembler mtc;
        auto messages = c.set;
        messages.push_back ({ 0xF1, 0x00 });
        const auto taken = feed (mtc, messages, 5.0);
        ASSERT_EQ (taken.starts.size(), 1u);
        EXPECT_EQ (taken.starts[0].frame, c.startsAtNextPieceZero);
        EXPECT_EQ (taken.starts[0].rate, c.rate);
        EXPECT_FALSE (taken.starts[0].locate);
        EXPECT_DOUBLE_EQ (taken.starts[0].time, 5.08); // the ninth message's time
    }
}

TEST (MtcIn, BrokenOrBackwardSetsGiveNothingAndTheNextWholeSetIsTaken)
{
    const auto set = quarterFrames ({ 0x04, 0x10, 0x23, 0x30, 0x42, 0x50, 0x61, 0x72 });
    struct Case
    {
        const char* what;
        std::vector<Bytes> messages;
    };
    auto without = [&] (size_t piece)
    {
        auto s = set;
        s.erase (s.begin() + (long) piece);
        return s;
    };
    auto repeated = set;
    repeated.insert (repeated.begin() + 3, set[3]);
    auto backwards = set;
    std::reverse (backwards.begin(), backwards.end());
    auto badFrame = set; // frames 25 at 25 fps
    badFrame[0] = { 0xF1, 0x09 };
    badFrame[1] = { 0xF1, 0x11 };
    const Case cases[] = { { "piece 3 missing", without (3) },
                           { "piece 7 missing", without (7) },
                           { "piece 3 twice", repeated },
                           { "backwards", backwards },
                           { "no such frame", badFrame } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MtcAssembler mtc;
        auto messages = c.messages;
        messages.push_back ({ 0xF1, 0x00 });
        EXPECT_TRUE (feed (mtc, messages).starts.empty());

        // Played backwards for long: never a frame start.
        std::vector<Bytes> longBackwards;
        for (int i = 0; i < 10; ++i)
            longBackwards.insert (longBackwards.end(), backwards.begin(), backwards.end());
        EXPECT_TRUE (feed (mtc, longBackwards).starts.empty());

        // A whole set after it is read.
        auto again = set;
        again.push_back ({ 0xF1, 0x00 });
        const auto taken = feed (mtc, again);
        ASSERT_EQ (taken.starts.size(), 1u);
        EXPECT_EQ (taken.starts[0].frame, (Timecode { 1, 2, 3, 6 }));
    }
}

TEST (MtcIn, AFullFrameIsALocateTakenAtOnce)
{
    MtcAssembler mtc;
    // 10:20:30:12 at 25 fps: hours byte 0x20 | 10; then 01:00:00:29 at 29.97 drop-frame.
    const Bytes full { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x2A, 20, 30, 12, 0xF7 };
    const Bytes fullDf { 0xF0, 0x7F, 0x05, 0x01, 0x01, 0x41, 0, 0, 29, 0xF7 };
    const Bytes notAFrame { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x2A, 20, 30, 25, 0xF7 };
    const Bytes otherSysex { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x2A, 20, 30, 12, 0xF7 };
    const Bytes noteOn { 0x90, 60, 100 };

    ASSERT_EQ (mtc.take (full.data(), (int) full.size(), 1.0), MtcAssembler::Result::frameStart);
    EXPECT_EQ (mtc.frameStart().frame, (Timecode { 10, 20, 30, 12 }));
    EXPECT_EQ (mtc.frameStart().rate, FrameRate::fps25);
    EXPECT_TRUE (mtc.frameStart().locate);
    ASSERT_EQ (mtc.take (fullDf.data(), (int) fullDf.size(), 1.0), MtcAssembler::Result::frameStart);
    EXPECT_EQ (mtc.frameStart().frame, (Timecode { 1, 0, 0, 29 }));
    EXPECT_EQ (mtc.frameStart().rate, FrameRate::fps2997DropFrame);
    EXPECT_EQ (mtc.take (notAFrame.data(), (int) notAFrame.size(), 1.0), MtcAssembler::Result::broken);
    EXPECT_EQ (mtc.take (otherSysex.data(), (int) otherSysex.size(), 1.0), MtcAssembler::Result::ignored);
    EXPECT_EQ (mtc.take (noteOn.data(), (int) noteOn.size(), 1.0), MtcAssembler::Result::ignored);
}

TEST (ArtNetIn, PacketsAreReadOrRefusedForWhatIsWrongWithThem)
{
    using V = ArtTimecodeIn::Verdict;
    // 10:20:30:12 at 25 fps, as the Art-Net 4 document lays ArtTimeCode out.
    const Bytes good { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14, 0, 0, 12, 30, 20, 10, 1 };
    struct Case
    {
        const char* what;
        size_t at; // a byte changed, or the size cut to `at` when `value` < 0
        int value;
        V verdict;
    };
    const Case cases[] = {
        { "as sent", 0, 'A', V::timecode },        { "cut short", 18, -1, V::tooShort },    { "header only", 9, -1, V::tooShort },
        { "another ID", 3, '_', V::notArtNet },    { "ArtPoll", 9, 0x20, V::otherOpCode },  { "protocol 13", 11, 13, V::oldProtocol },
        { "protocol 0x010E", 10, 1, V::timecode }, { "Type 4", 18, 4, V::badType },         { "frames 25 at 25", 14, 25, V::outOfRange },
        { "hours 24", 17, 24, V::outOfRange },     { "minutes 60", 16, 60, V::outOfRange },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = good;
        if (c.value < 0)
            p.resize (c.at);
        else
            p[c.at] = (uint8_t) c.value;
        const auto in = readArtTimecode (p.data(), p.size());
        EXPECT_EQ (in.verdict, c.verdict);
        if (c.verdict == V::timecode)
        {
            EXPECT_EQ (in.frame, (Timecode { 10, 20, 30, 12 }));
            EXPECT_EQ (in.rate, FrameRate::fps25);
        }
    }
    // Longer packets (a later revision's) are read.
    auto longer = good;
    longer.push_back (0);
    EXPECT_EQ (readArtTimecode (longer.data(), longer.size()).verdict, V::timecode);
}

namespace
{
// A source playing frames from `first` at its rate and speed, told as frame starts that reach
// the reader late by a random 0..`jitterMs` (the way's jitter), through blocks as an audio
// device would run them; the regenerated LTC, read by libltc, against when each frame began.
struct MessageRun
{
    FrameRate rate = FrameRate::fps25;
    double speed = 1.0;
    double jitterMs = 0.0;
    double burstMs = 0.0;   // every second, three frame starts in a row this much later again (a stalled way)
    double stallMs = 0.0;   // every two seconds the way stalls this long, then lets what it held go at once
    double lateOneMs = 0.0; // every second, one frame start this much later (a sender held back once)
    bool asMtc = false;     // frame starts every second frame, as MTC's piece 0s
    double seconds = 8.0;
    int blockSize = 512;
    unsigned seed = 1;

    struct Outcome
    {
        std::vector<double> phaseMs; // regenerated frame start minus the source's, from 1 s after the first
        int breaks = 0;              // regenerated frames that are not the one before plus one
        size_t frames = 0;
        bool wrongFrame = false; // a regenerated frame whose start is not that frame's start at the source
        SyncState lastState = SyncState::NoSignal;
    };

    Outcome run() const
    {
        constexpr double sampleRate = 48000.0;
        const Timecode first { 10, 0, 0, 0 };
        const double framePeriod = 1.0 / (exactFramesPerSecond (rate) * speed);
        const double startTime = 0.3;
        const int frameCount = (int) ((seconds - startTime) / framePeriod);

        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> late (0.0, jitterMs / 1000.0);
        struct Arrival
        {
            double at;
            FrameStart start;
        };
        std::vector<Arrival> arrivals;
        const int step = asMtc ? 2 : 1;
        for (int k = 0; k < frameCount; k += step)
        {
            const double t = startTime + k * framePeriod;
            const bool inBurst = burstMs > 0.0 && k % (int) exactFramesPerSecond (rate) < 3;
            double at = t + late (rng) + (inBurst ? burstMs / 1000.0 : 0.0);
            if (lateOneMs > 0.0 && k % (int) exactFramesPerSecond (rate) == 10)
                at += lateOneMs / 1000.0;
            if (const double stallFrom = std::floor (t / 2.0) * 2.0 + 1.0;
                stallMs > 0.0 && t >= stallFrom && t < stallFrom + stallMs / 1000.0)
                at = std::max (at, stallFrom + stallMs / 1000.0);
            arrivals.push_back ({ at, { t, framesAfter (first, k, rate), rate, false } });
        }
        // Packets overtaken on the way are still taken in the order they came.
        std::stable_sort (arrivals.begin(), arrivals.end(), [] (const Arrival& a, const Arrival& b) { return a.at < b.at; });

        struct Sink : EventSink
        {
            void push (const OutputEvent&) noexcept override {}
        } sink;
        FrameStartReader reader;
        SourceFollower follower;
        follower.prepare (sampleRate);
        reader.reset (sampleRate, asMtc ? 2 : 4, step);
        SignalSettings settings;
        settings.outputMode = 2;

        const auto total = (size_t) (seconds * sampleRate);
        std::vector<float> silence ((size_t) blockSize, 0.0f), regen (total, 0.0f);
        size_t next = 0;
        Outcome out;
        for (size_t pos = 0; pos + (size_t) blockSize <= total; pos += (size_t) blockSize)
        {
            // What came before the block's callback, the block's last sample's time, stamped by when it came.
            const double callback = (double) (pos + (size_t) blockSize) / sampleRate;
            for (; next < arrivals.size() && arrivals[next].at <= callback; ++next)
            {
                auto f = arrivals[next].start;
                f.time = arrivals[next].at;
                reader.add (f);
            }
            reader.beginBlock ((double) pos / sampleRate, 1.0 / sampleRate);
            out.lastState = follower.process (reader, silence.data(), regen.data() + pos, blockSize, settings, sink).state;
        }

        const auto theirs = peer::decodeFrames (regen, sampleRate, exactFramesPerSecond (rate));
        out.frames = theirs.size();
        for (size_t i = 1; i < theirs.size(); ++i)
            out.breaks += toFrameIndex (theirs[i].timecode, rate) != toFrameIndex (framesAfter (theirs[i - 1].timecode, 1, rate), rate);
        const int32_t firstIndex = toFrameIndex (first, rate);
        for (const auto& f : theirs)
        {
            const int k = toFrameIndex (f.timecode, rate) - firstIndex;
            const double sourceStart = (startTime + k * framePeriod) * sampleRate;
            const double phaseMs = ((double) f.start - sourceStart) * 1000.0 / sampleRate;
            out.wrongFrame |= std::abs (phaseMs) > 0.5 * framePeriod * 1000.0;
            if (f.start > (int64_t) ((startTime + 1.0) * sampleRate) && f.start < (int64_t) (total - (size_t) sampleRate))
                out.phaseMs.push_back (phaseMs);
        }
        return out;
    }
};

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 1e9;
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min ((double) v.size() - 1, p * (double) v.size())];
}
} // namespace

TEST (MessageSource, RegeneratedLtcCarriesTheSourcesFramesAtItsFrameStarts)
{
    struct Case
    {
        const char* what;
        MessageRun run;
        double medianMs, p99Ms; // of the phase's size
    };
    auto mtc = [] (FrameRate rate, double speed)
    {
        MessageRun r;
        r.rate = rate;
        r.speed = speed;
        r.asMtc = true;
        return r;
    };
    auto artNet = [] (double jitterMs, unsigned seed, int blockSize = 512, double burstMs = 0.0, double stallMs = 0.0)
    {
        MessageRun r;
        r.jitterMs = jitterMs;
        r.burstMs = burstMs;
        r.stallMs = stallMs;
        r.seed = seed;
        r.blockSize = blockSize;
        return r;
    };
    const Case cases[] = {
        { "MTC, 25", mtc (FrameRate::fps25, 1.0), 0.1, 0.2 },
        { "MTC, 29.97 drop-frame", mtc (FrameRate::fps2997DropFrame, 1.0), 0.1, 0.2 },
        { "MTC, 24 at 0.8", mtc (FrameRate::fps24, 0.8), 0.1, 0.3 },
        { "Art-Net, no jitter", artNet (0.0, 1), 0.1, 0.2 },
        { "Art-Net, 2 ms", artNet (2.0, 2), 1.0, 2.5 },
        { "Art-Net, 5 ms", artNet (5.0, 3), 2.0, 5.0 },
        { "Art-Net, 5 ms, period 256", artNet (5.0, 4, 256), 2.0, 5.0 },
        { "Art-Net, 5 ms, period 1024", artNet (5.0, 5, 1024), 2.0, 5.0 },
        { "Art-Net, 5 ms, 3 in 25 late 10 ms", artNet (5.0, 6, 512, 10.0), 2.0, 5.0 },
        { "Art-Net, 2 ms, 70 ms stalls", artNet (2.0, 7, 512, 0.0, 70.0), 1.0, 5.0 },
        { "Art-Net, 10 ms, one 30 ms late a second",
          [&]
          {
              auto r = artNet (10.0, 8);
              r.lateOneMs = 30.0;
              return r;
          }(),
          3.0, 8.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = c.run.run();
        EXPECT_GT (out.frames, (size_t) (6.5 * exactFramesPerSecond (c.run.rate) * c.run.speed));
        EXPECT_EQ (out.breaks, 0);
        EXPECT_FALSE (out.wrongFrame);
        EXPECT_EQ (out.lastState, SyncState::Locked);
        std::vector<double> sizes;
        for (double p : out.phaseMs)
            sizes.push_back (std::abs (p));
        EXPECT_LT (percentile (sizes, 0.5), c.medianMs);
        EXPECT_LT (percentile (sizes, 0.99), c.p99Ms);
        std::printf ("%-28s median %.3f ms, p99 %.3f ms over %zu frames\n", c.what, percentile (sizes, 0.5), percentile (sizes, 0.99),
                     sizes.size());
    }
}

namespace
{
// Main LTC (libltc's, 25 fps from 10:00:00:00) that stops for a while and comes back where it
// would have been; beside it, a backup that tells the same frames' starts, or frames an hour
// off, with 2 ms of jitter. The outputs' Art-Net frames and the regenerated LTC, as libltc
// reads it, are held against what was played.
struct FailoverRun
{
    double ltcStopsAt = 3.0, ltcBackAt = 7.0, seconds = 12.0;
    int backupOffsetFrames = 0;
    double backAfterSeconds = 2.0;

    struct Outcome
    {
        std::vector<Timecode> artNet; // in the order they were made
        std::vector<Timecode> regen;
        std::vector<std::pair<double, bool>> switches; // (seconds, on the backup)
        bool stoppedBeforeSwitch = false;              // no signal at any time: the freewheel ran out
    };

    Outcome run() const
    {
        constexpr double sampleRate = 48000.0;
        constexpr int block = 512;
        const Timecode first { 10, 0, 0, 0 };
        const auto total = (size_t) (seconds * sampleRate);
        peer::Encoder encoder (sampleRate, first);
        std::vector<float> ltc;
        while (ltc.size() < total)
            encoder.appendFrame (ltc);
        ltc.resize (total);
        std::fill (ltc.begin() + (long) (ltcStopsAt * sampleRate), ltc.begin() + (long) (ltcBackAt * sampleRate), 0.0f);

        std::mt19937 rng (7);
        std::uniform_real_distribution<double> late (0.0, 0.002);
        std::vector<FrameStart> backup; // frame k begins at sample 1920 k, where libltc begins it
        for (int k = 0; k * 1920 < (int) total; ++k)
        {
            const double t = k * 1920 / sampleRate;
            backup.push_back ({ t + late (rng), framesAfter (first, k + backupOffsetFrames, FrameRate::fps25), FrameRate::fps25, false });
        }

        struct Sink : EventSink
        {
            std::vector<Timecode> artNet;
            void push (const OutputEvent& e) noexcept override
            {
                if (e.kind == static_cast<uint8_t> (OutputEventKind::ArtNetTimecode))
                    artNet.push_back (e.timecode);
            }
        } sink;
        SignalPath path;
        path.prepare (sampleRate);
        FrameStartReader backupReader;
        backupReader.reset (sampleRate, 4, 1);
        SourceSwitch sources;
        sources.reset (sampleRate);
        SignalSettings settings;
        settings.outputMode = 2;
        settings.artNetEnabled = true;

        Outcome out;
        std::vector<float> regen (total, 0.0f);
        size_t next = 0;
        bool wasOnBackup = false;
        for (size_t pos = 0; pos + block <= total; pos += block)
        {
            const double callback = (double) (pos + block) / sampleRate;
            for (; next < backup.size() && backup[next].time <= callback; ++next)
                backupReader.add (backup[next]);
            backupReader.beginBlock ((double) pos / sampleRate, 1.0 / sampleRate);
            sources.choose (path.ltcReader(), &backupReader, settings.freewheelMs / 1000.0, backAfterSeconds);
            const auto result = path.processFrom (sources, ltc.data() + pos, regen.data() + pos, block, settings, sink);
            if (sources.onBackup() != wasOnBackup)
                out.switches.emplace_back (callback, wasOnBackup = sources.onBackup());
            out.stoppedBeforeSwitch |= pos > sampleRate && result.state == SyncState::NoSignal;
        }
        out.artNet = sink.artNet;
        for (const auto& f : peer::decodeFrames (regen, sampleRate, 25.0))
            out.regen.push_back (f.timecode);
        return out;
    }
};

// Places where a frame is not the one before plus one.
std::vector<size_t> breaks (const std::vector<Timecode>& frames)
{
    std::vector<size_t> at;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i] != framesAfter (frames[i - 1], 1))
            at.push_back (i);
    return at;
}
} // namespace

TEST (Backup, TakesOverBeforeTheFreewheelRunsOutAndGivesBackWithoutAJump)
{
    const auto out = FailoverRun {}.run();
    // Over to the backup before the freewheel (0.09 s live, 0.5 s held) would have run out,
    // and back once the main has held its lock for 2 s.
    ASSERT_EQ (out.switches.size(), 2u);
    EXPECT_TRUE (out.switches[0].second);
    EXPECT_GT (out.switches[0].first, 3.0 + 0.09 + 0.3);
    EXPECT_LT (out.switches[0].first, 3.0 + 0.09 + 0.5);
    EXPECT_FALSE (out.switches[1].second);
    EXPECT_GT (out.switches[1].first, 7.0 + 2.0);
    EXPECT_LT (out.switches[1].first, 7.0 + 2.0 + 0.3);
    EXPECT_FALSE (out.stoppedBeforeSwitch);

    // Every frame once, in order, from the lock to the end, on the Art-Net output and in the
    // regenerated LTC.
    EXPECT_TRUE (breaks (out.artNet).empty());
    EXPECT_TRUE (breaks (out.regen).empty());
    EXPECT_GT (out.artNet.size(), (size_t) (11.5 * 25));
    EXPECT_GT (out.regen.size(), (size_t) (11.5 * 25));
}

TEST (Backup, AnotherTimeIsJumpedToOnceEachWay)
{
    FailoverRun run;
    run.backupOffsetFrames = 3600 * 25; // an hour on
    const auto out = run.run();
    ASSERT_EQ (out.switches.size(), 2u);
    const auto at = breaks (out.artNet);
    ASSERT_EQ (at.size(), 2u);
    // Each jump is taken where the new source begins a frame: the frame starting there is the
    // new source's. Going over to the backup, the main's frame then playing is cut short by the
    // backup's lateness (its jitter, up to 2 ms), so it may be the frame just sent.
    EXPECT_NEAR (toFrameIndex (out.artNet[at[0]]) - toFrameIndex (out.artNet[at[0] - 1]), 3600 * 25, 1);
    EXPECT_NEAR (toFrameIndex (out.artNet[at[1] - 1]) - toFrameIndex (out.artNet[at[1]]), 3600 * 25, 1);
    EXPECT_EQ (breaks (out.regen).size(), 2u);
}

// Once nothing runs on, the window shows the last frame the source told: for a stream the frame
// its last message began, for a locate the frame it named.
TEST (MessageSource, ShowsTheLastFrameToldOnceNothingRunsOn)
{
    constexpr double sampleRate = 48000.0;
    struct Sink : EventSink
    {
        void push (const OutputEvent&) noexcept override {}
    } sink;
    FrameStartReader reader;
    reader.reset (sampleRate, 4, 1);
    SourceFollower follower;
    follower.prepare (sampleRate);
    SignalSettings settings;
    std::vector<float> silence (512, 0.0f);
    double blockTime = 0.0;
    const auto run = [&] (double seconds)
    {
        for (double end = blockTime + seconds; blockTime < end; blockTime += 512 / sampleRate)
        {
            reader.beginBlock (blockTime, 1.0 / sampleRate);
            follower.process (reader, silence.data(), nullptr, 512, settings, sink);
        }
    };
    for (int k = 0; k < 50; ++k)
        reader.add ({ 0.1 + k * 0.04, framesAfter ({ 10, 0, 0, 0 }, k), FrameRate::fps25, false });
    run (2.0);
    EXPECT_EQ (follower.view().state, SyncState::Locked);
    run (1.5);
    EXPECT_EQ (follower.view().state, SyncState::NoSignal);
    EXPECT_EQ (fromFrameIndex (follower.view().displayFrameIndex), (Timecode { 10, 0, 1, 24 }));

    reader.add ({ blockTime, { 11, 0, 0, 0 }, FrameRate::fps25, true });
    run (0.1);
    EXPECT_EQ (follower.view().state, SyncState::NoSignal);
    EXPECT_EQ (fromFrameIndex (follower.view().displayFrameIndex), (Timecode { 11, 0, 0, 0 }));
}
