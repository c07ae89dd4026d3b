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
    // Full-scale noise in loud LTC, then the same LTC on: a burst that hits at most two frames,
    // wherever in a frame it starts, costs those frames and never the reading's lock (no three
    // frames to lock again), and nothing wrong is sent. One frame lost leaves the state LTC
    // LOCKED throughout; two leave no new frame for longer than the 90 ms a signal counts as
    // live, and the state shows FREEWHEEL for that time past it, no longer. (Read straight alone,
    // the lock fell at the glitch and came back three frames later.)
    for (auto rate : { FrameRate::fps25, FrameRate::fps30 })
        for (const double burstMs : { 3.0, 30.0, 45.0 })
            for (const double placement : { 0.0, 0.3, 0.55, 0.8 })
            {
                const auto show = degrade::cleanShow (rate, 4.0);
                const auto& hitFrame = show.frames[show.frames.size() / 2];
                const auto frameLength = (double) (hitFrame.end - hitFrame.start);
                const auto at = (size_t) ((double) hitFrame.start + placement * frameLength);
                const auto length = (size_t) (burstMs / 1000.0 * show.sampleRate);
                // Frames the burst touches: the ones it begins and ends in, and any between.
                const int framesHit = 1 + (int) ((placement * frameLength + (double) length) / frameLength);
                if (framesHit > 2)
                    continue;
                SCOPED_TRACE (testing::Message()
                              << framesPerSecondAt (rate) << " fps, " << burstMs << " ms at " << placement << " of a frame");
                auto samples = show.samples;
                std::mt19937 rng (3);
                std::uniform_real_distribution<float> white (-0.9f, 0.9f);
                for (size_t i = at; i < at + length; ++i)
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
                int notLockedAfterLock = 0, readingUnlocked = 0;
                bool everLocked = false;
                const auto lastFrameEnd = (size_t) show.frames.back().end;
                for (size_t pos = 0; pos + 64 <= lastFrameEnd; pos += 64)
                {
                    settings.firstSampleDue = 1.0 + (double) pos / show.sampleRate;
                    const auto r = path.process (samples.data() + pos, nullptr, 64, settings, sink);
                    everLocked = everLocked || r.state == SyncState::Locked;
                    notLockedAfterLock += everLocked && r.state != SyncState::Locked;
                    readingUnlocked += everLocked && !path.view().decoder.locked;
                }
                EXPECT_TRUE (everLocked);
                EXPECT_EQ (readingUnlocked, 0) << "blocks of 64 samples in which the reading had no lock";
                // From the last frame before the burst to the first after it, less the live window.
                const double pastLiveWindow = (framesHit + 1) * frameLength - std::ceil (0.09 * show.sampleRate);
                EXPECT_LE (notLockedAfterLock, pastLiveWindow > 0.0 ? (int) std::ceil (pastLiveWindow / 64.0) + 1 : 0)
                    << "blocks of 64 samples not locked";

                const auto score = degrade::score (show, samples, false);
                EXPECT_EQ (score.wrong, 0);
                EXPECT_GE (score.ours, score.played - 3 - framesHit - 1); // the lock's three, the frames hit and the one after
            }
}
