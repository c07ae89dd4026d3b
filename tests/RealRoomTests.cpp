#include "Degrade.h"

#include <gtest/gtest.h>

#include <cstdio>

// LTC as it arrives in real rooms, held against the frames that were played and, on the
// same samples, against libltc's reading: at least as many frames as libltc less the three a
// lock takes, never a wrong frame while Locked.
TEST (RealRoom, DegradedLtcReadsAtLeastAsWellAsLibltcAndNeverWrong)
{
    const char* wanted[] = { "-50 dBFS",
                             "-50 dBFS 30 fps",
                             "tape copy (sox)",
                             "-40 dBFS, 60 Hz hum x10",
                             "300 Hz - 4 kHz (sox) 30 fps",
                             "300 Hz - 4 kHz 4th order",
                             "MP3 32 kbps",
                             "MP3 32 kbps 30 fps",
                             "DC 0.2, clipped, inverted" };
    const bool haveTools = degrade::haveTool ("sox") && degrade::haveTool ("lame");
    for (const auto& c : degrade::realRoomCases())
    {
        if (std::find_if (std::begin (wanted), std::end (wanted), [&] (const char* w) { return std::string (w) == c.name; }) ==
            std::end (wanted))
            continue;
        SCOPED_TRACE (c.name);
        const auto show = degrade::cleanShow (c.rate, 12.0);
        auto samples = show.samples;
        const bool made = c.apply (samples, show.sampleRate);
        if (!made)
        {
            // The tools come with the test set-up; without them only our own filters are tried.
            EXPECT_FALSE (haveTools) << "sox or lame failed";
            continue;
        }
        const auto score = degrade::score (show, samples);
        std::printf ("%-28s played %d, read %d (libltc %d), wrong %d\n", c.name, score.played, score.ours, score.theirs, score.wrong);
        EXPECT_EQ (score.wrong, 0);
        EXPECT_GE (score.ours, score.theirs - 3);
        // Every case here is read nearly whole: at most one frame in ten is lost.
        EXPECT_GE (score.ours, score.played * 90 / 100);
    }
}

TEST (RealRoom, NothingButNoiseOrHumEverLocks)
{
    const auto show = degrade::cleanShow (FrameRate::fps25, 20.0);
    struct Case
    {
        const char* name;
        std::function<void (std::vector<float>&)> make;
    };
    const Case cases[] = {
        { "silence", [] (std::vector<float>&) {} },
        { "white noise 0.3", [] (std::vector<float>& v) { degrade::addWhiteNoise (v, 0.3, 5); } },
        { "quiet white noise", [] (std::vector<float>& v) { degrade::addWhiteNoise (v, 0.0003, 7); } },
        { "pink noise", [] (std::vector<float>& v) { degrade::addPinkNoise (v, 0.01, 5); } },
        { "hum 0.5 and noise",
          [&] (std::vector<float>& v)
          {
              degrade::addHum (v, show.sampleRate, 50.0, 0.5);
              degrade::addWhiteNoise (v, 0.002, 9);
          } },
        // A band-limited square near LTC's own frequencies, as a test tone or a click track could be.
        { "1 kHz square through 4 kHz",
          [&] (std::vector<float>& v)
          {
              for (size_t i = 0; i < v.size(); ++i)
                  v[i] = (i / 24) % 2 == 0 ? 0.3f : -0.3f;
              degrade::lowPass (v, 4000.0, show.sampleRate);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> samples (show.samples.size(), 0.0f);
        c.make (samples);
        EXPECT_EQ (degrade::score (show, samples, false).lockedAtAll, 0);
    }
}

TEST (RealRoom, LoudCleanLtcIsReadByTheStraightReadingAlone)
{
    // Loud LTC reads exactly as the straight decoder reads it: the conditioned reading never
    // takes over, and rests once the straight one has held its lock.
    for (auto rate : { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 })
    {
        const auto show = degrade::cleanShow (rate, 5.0);
        LtcReader reader;
        reader.reset (show.sampleRate);
        LtcDecoder alone;
        alone.reset (show.sampleRate);
        bool everConditioned = false, rested = false;
        size_t differences = 0;
        for (size_t i = 0; i < show.samples.size(); ++i)
        {
            reader.run (show.samples.data() + i, 1);
            alone.processSample (show.samples[i]);
            everConditioned = everConditioned || reader.showsConditioned();
            rested = rested || !reader.conditionedRuns();
            const auto& d = reader.decoder();
            differences += d.locked != alone.locked || d.lastFrameSample != alone.lastFrameSample ||
                           d.lastTimecode.frames != alone.lastTimecode.frames;
        }
        EXPECT_FALSE (everConditioned) << framesPerSecondAt (rate);
        EXPECT_EQ (differences, 0u) << framesPerSecondAt (rate);
        EXPECT_TRUE (rested) << framesPerSecondAt (rate);
    }
}

TEST (RealRoom, QuietRandomShowsSendWhatWasPlayed)
{
    // The random shows of every rate, speed, jump, gap and burst of noise, 35 dB quieter (-55 to
    // -38 dBFS): read by the conditioned reading, every output while Locked is what was played.
    for (uint32_t seed = 1; seed <= 4; ++seed)
    {
        std::mt19937 rng (seed);
        auto segments = truth::randomSegments (rng, 60.0);
        for (auto& s : segments)
            s.dBFS -= 35.0;
        const auto show = truth::build (segments, seed % 2 == 0 ? 48000.0 : 44100.0, seed);
        const auto v = truth::run (show, seed);
        SCOPED_TRACE ("show " + std::to_string (seed));
        for (const auto& w : v.firstWrongs)
            std::printf ("    %s\n", w.c_str());
        EXPECT_EQ (v.wrong, 0);
        EXPECT_GT (v.checked, 1000);
    }
}

TEST (RealRoom, AGlitchInLoudLtcCostsTheFramesItHitNotTheLock)
{
    // 3 ms of full-scale noise in loud LTC, then the same LTC on: the state stays LTC LOCKED
    // throughout, and nothing wrong is sent. (Read straight alone, the lock fell at the glitch
    // and came back three frames later.)
    for (auto rate : { FrameRate::fps25, FrameRate::fps30 })
    {
        const auto show = degrade::cleanShow (rate, 4.0);
        auto samples = show.samples;
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> white (-0.9f, 0.9f);
        const auto at = (size_t) (2.0 * show.sampleRate);
        for (size_t i = at; i < at + (size_t) (0.003 * show.sampleRate); ++i)
            samples[i] = white (rng);

        SignalPath path;
        path.prepare (show.sampleRate);
        struct Sink : EventSink
        {
            void push (const OutputEvent&) noexcept override {}
        } sink;
        SignalSettings settings;
        settings.artNetEnabled = true;
        settings.secondsPerSample = 1.0 / show.sampleRate;
        int notLockedAfterLock = 0;
        bool everLocked = false;
        const auto lastFrameEnd = (size_t) show.frames.back().end;
        for (size_t pos = 0; pos + 64 <= lastFrameEnd; pos += 64)
        {
            settings.firstSampleDue = 1.0 + (double) pos / show.sampleRate;
            const auto r = path.process (samples.data() + pos, nullptr, 64, settings, sink);
            everLocked = everLocked || r.state == SyncState::Locked;
            notLockedAfterLock += everLocked && r.state != SyncState::Locked;
        }
        EXPECT_TRUE (everLocked);
        EXPECT_EQ (notLockedAfterLock, 0) << framesPerSecondAt (rate);

        const auto score = degrade::score (show, samples, false);
        EXPECT_EQ (score.wrong, 0);
        EXPECT_GE (score.ours, score.played - 5) << framesPerSecondAt (rate); // the lock's three and the frame hit
    }
}
