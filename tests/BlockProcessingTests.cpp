/*
 * Drives the whole processor with synthetic LTC and checks what its blocks leave behind: lock,
 * freewheel and no signal, the displayed frame, the audio output and the Art-Net and MTC events.
 * Most tests build an input, run it through a ProcessorHarness in chosen block sizes and then look
 * at the state and the collected events. Where the exact sample matters the blocks are one sample
 * long, so the state can be read after every sample. Events are made ahead of their time, so tests
 * match them by the sample they carry and not by the block in which they appeared.
 */
#include "LtcPeer.h"
#include "ProcessorHarness.h"
#include "TestSignals.h"
#include "timecode/TimecodeText.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// 48000 / 25.
constexpr int samplesPerFrame48k = 1920;

std::vector<float> silence (size_t n) { return std::vector<float> (n, 0.0f); }

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// What the processor shows after one sample.
struct SampleRecord
{
    SyncState state;
    int32_t remainingMs;
    int32_t display;
};
} // namespace

// Works out, for every sample, the state and remaining holdover the processor must show, for no
// holdover, a short one and a long one.
TEST (BlockProcessing, LockFreewheelNoSignalTimeline)
{
    for (int fw : { 0, 500, 2000 })
    {
        SCOPED_TRACE (fw);
        ProcessorHarness h;
        h.prepare (48000.0);
        h.set ("FW_MS", (float) fw);

        constexpr int framesSent = 25;
        const Timecode start { 9, 59, 59, 0 };
        // Three seconds of silence outlast the longest case, 0.09 s live plus 2 s of holdover.
        const auto input = concat (testsignals::consecutiveFrames (start, framesSent), silence (48000 * 3));

        std::vector<SampleRecord> records;
        // Blocks of one sample give one record per sample, so record s - 1 belongs to sample
        // number s.
        h.run (input, { 1 },
               [&] (size_t) {
                   records.push_back ({ h.state(), h.p().freewheelRemainingMs.load(), h.p().displayFrameIndex.load() });
               });

        // Frame k is recognised on the first sample of frame k + 1 (1-based sample numbers).
        const size_t firstLocked = 3 * samplesPerFrame48k + 1;
        // 24 * 1920 + 1 = 46081, where the last frame sent begins and the one before it is
        // recognised. The last frame itself is never recognised, as no frame follows it.
        const size_t lastNewFrame = (framesSent - 1) * samplesPerFrame48k + 1;
        // 0.09 s at 48 kHz, the time a source still counts as live after a frame.
        const size_t live = 4320;
        // 48 samples to the millisecond: 500 ms are 24000 samples. With 0 the freewheel range
        // below is empty and Locked goes straight to NoSignal.
        const size_t hold = (size_t) fw * 48;

        for (size_t s = 1; s <= records.size(); ++s)
        {
            const auto& r = records[s - 1];
            SyncState expected = SyncState::NoSignal;
            if (s >= firstLocked && s <= lastNewFrame + live)
                expected = SyncState::Locked;
            else if (s > lastNewFrame + live && s <= lastNewFrame + live + hold)
                expected = SyncState::Freewheel;
            ASSERT_EQ (r.state, expected) << "sample " << s;

            if (expected == SyncState::Freewheel)
            {
                // Counts down to 0 on the last freewheel sample. For 500 ms the first one has
                // 23999 samples left, 499.98 ms, which rounds to 500.
                const auto left = (double) (lastNewFrame + live + hold - s) * 1000.0 / 48000.0;
                ASSERT_EQ (r.remainingMs, (int32_t) std::round (left)) << s;
            }
            else
            {
                ASSERT_EQ (r.remainingMs, 0) << s;
            }
        }

        // The display keeps counting through the holdover and falls back to the last decoded frame after it.
        const int32_t lastDecoded = toFrameIndex (framesAfter (start, framesSent - 2));
        if (fw == 2000)
        {
            // One second into the freewheel, 4320 + 48000 = 52320 samples after the last new
            // frame. That is 27.25 frames, so the count stands 27 past the frame that was then
            // beginning, lastDecoded + 1.
            const auto late = records[lastNewFrame + live + 48000 - 1];
            EXPECT_EQ (late.state, SyncState::Freewheel);
            EXPECT_EQ (frameDistance (late.display, lastDecoded + 1 + 27), 0) << late.display;
        }
        EXPECT_EQ (records.back().display, lastDecoded);
        EXPECT_TRUE (h.p().ltcSeen.load());
        // The end of the holdover must stop the generator as well as change the state.
        EXPECT_FALSE (h.p().signalPath.view().generator.running);
    }
}

// With no holdover the 0.2 s of silence ends the first run for good, so the second one has to lock
// from nothing and must not carry on the old count.
TEST (BlockProcessing, ReacquiresAfterNoSignal)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("FW_MS", 0.0f);
    h.set ("ART_ENABLE", 1.0f);

    const auto first = concat (testsignals::consecutiveFrames ({ 1, 0, 0, 0 }, 10), silence (9600));
    h.run (first, { 256 });
    ASSERT_EQ (h.state(), SyncState::NoSignal);
    // The number of events so far is also the index of the first one the new run makes.
    const auto artBefore = h.eventsOfKind (OutputEventKind::ArtNetTimecode).size();
    EXPECT_GT (artBefore, 5u);

    h.run (testsignals::consecutiveFrames ({ 5, 0, 0, 0 }, 6), { 256 });
    EXPECT_EQ (h.state(), SyncState::Locked);
    const auto art = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
    ASSERT_GT (art.size(), artBefore);
    // Output resumes on the new code, starting with the frame the input carries after the third.
    EXPECT_EQ (toFrameIndex (art[artBefore].timecode), toFrameIndex ({ 5, 0, 0, 3 }));
}

namespace
{
struct JumpOutcome
{
    bool restarted = false; // the generator started again after the jump
    int countSteps = 0;     // the outputs' count stepped onto the input's without a restart
    bool onInputsCount = false;
};

// Feeds LTC with one jump, sample by sample, and checks the restart rule on every new
// locked frame against the generator as it stood before that sample; a full frame at any
// other sample must be a count step. At the end the last Art-Net frame is the one the
// input is playing.
JumpOutcome runJump (double rate, Timecode start, int framesBefore, int jump, int framesAfterJump)
{
    ProcessorHarness h;
    h.prepare (rate);
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("ART_ENABLE", 1.0f);

    peer::Encoder encoder (rate, start);
    std::vector<float> input;
    for (int i = 0; i < framesBefore; ++i)
        encoder.appendFrame (input);
    // A jump of 0 would simply continue the count; a negative one goes back over frames already
    // sent.
    encoder.jumpTo (framesAfter (start, framesBefore + jump));
    const size_t jumpSample = input.size();
    for (int i = 0; i < framesAfterJump; ++i)
        encoder.appendFrame (input);
    std::vector<float> next; // half of the frame after: that is the frame the input ends in
    encoder.appendFrame (next);
    input.insert (input.end(), next.begin(), next.begin() + (long) next.size() / 2);

    auto& p = h.p();
    JumpOutcome out;
    juce::MidiBuffer midi;
    // What each sample did to the generator; the events (made ahead, some taken back) are
    // matched to their samples at the end.
    struct SampleSeen
    {
        bool newLockedFrame = false, expectedRestart = false, stepped = false;
        int32_t target = 0, generatorAfter = 0;
    };
    std::vector<SampleSeen> seen;
    for (float x : input)
    {
        // Taken before the sample runs: the restart rule compares with where the generator stood,
        // and the sample itself moves it.
        const auto was = p.signalPath.view();
        juce::AudioBuffer<float> buffer (2, 1);
        buffer.setSample (0, 0, x);
        buffer.setSample (1, 0, 0.0f);
        p.processBlock (buffer, midi);
        h.drainEvents();

        const auto now = p.signalPath.view();
        SampleSeen s;
        s.stepped = now.generator.countSteps != was.generator.countSteps;
        out.countSteps += s.stepped ? 1 : 0;
        s.generatorAfter = toFrameIndex (now.generator.timecode);
        // A new frame shows as a changed index. A jump of -1 would repeat the last index and go
        // unseen here, and no case below uses it.
        if (now.lastDecodedIndex != was.lastDecodedIndex && now.decoder.locked)
        {
            s.newLockedFrame = true;
            // The frame just decoded has ended, so the input is already playing the next one;
            // after the day's last frame that is 0.
            s.target = (now.lastDecodedIndex + 1) % framesPerDay;
            // Restart when there is nothing to correct or the gap is four frames or more: target
            // 104 against a generator at 100 restarts, 103 does not.
            s.expectedRestart =
                !was.generator.running || !was.generatorSynced || frameDistance (s.target, toFrameIndex (was.generator.timecode)) >= 4;
        }
        seen.push_back (s);
    }
    std::vector<bool> fullFrameAt (seen.size(), false);
    // Events made ahead for samples after the end of the input have no entry in seen and are left
    // out.
    for (const auto& e : h.events)
        if (e.kind == static_cast<uint8_t> (OutputEventKind::MtcFullFrame) && e.sample < seen.size())
            fullFrameAt[e.sample] = true;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        const auto& s = seen[i];
        const size_t pos = i + 1;
        // A full frame has two possible causes, so those that come with a count step are set
        // aside.
        const bool restarted = fullFrameAt[i] && !s.stepped;
        if (s.newLockedFrame)
        {
            EXPECT_EQ (restarted, s.expectedRestart) << "sample " << pos;
            if (restarted)
            {
                // A restart puts the generator on the input's frame within the same sample.
                EXPECT_EQ (s.generatorAfter, s.target);
            }
        }
        else
        {
            EXPECT_FALSE (restarted) << "sample " << pos;
        }
        // Given how restarted is formed, what this adds is that a count step always brings a full
        // frame.
        EXPECT_EQ (fullFrameAt[i], restarted || s.stepped) << "sample " << pos;
        // Sample numbers start at 1 and jumpSample is the last before the jump, so the first lock
        // is not taken for a restart by the jump.
        if (restarted && pos > jumpSample)
            out.restarted = true;
    }
    EXPECT_TRUE (p.signalPath.view().decoder.locked);
    const auto art = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
    // The frame the input ends in: from 03:00:00:00 with 12 frames, a jump of 2 and 12 more it is
    // 26 frames on, 03:00:01:01.
    out.onInputsCount =
        !art.empty() && toFrameIndex (art.back().timecode) == toFrameIndex (framesAfter (start, framesBefore + jump + framesAfterJump));
    return out;
}
} // namespace

TEST (BlockProcessing, RestartRuleOnJumps)
{
    // At 48 kHz the generator's first cell takes one sample more, so it changes frame one
    // sample after the input and each comparison sees one frame more than the jump. A jump
    // the generator is not restarted for is taken in one count step once the new run locks.
    struct Case
    {
        double rate;
        Timecode start;
        int framesBefore, jump;
        bool restarts;
    };
    // The limit is four frames of difference. At 44.1 kHz that is the jump itself, so 4 and -4
    // restart. At 48 kHz one is added: a jump of 3 counts as 4 and restarts, -4 counts as -3 and
    // does not, and -5 counts as -4 and does.
    const Case cases[] = {
        { 44100.0, { 3, 0, 0, 0 }, 12, 1, false },     { 44100.0, { 3, 0, 0, 0 }, 12, 2, false },
        { 44100.0, { 3, 0, 0, 0 }, 12, 3, false },     { 44100.0, { 3, 0, 0, 0 }, 12, 4, true },
        { 44100.0, { 3, 0, 0, 0 }, 12, -3, false },    { 44100.0, { 3, 0, 0, 0 }, 12, -4, true },
        { 44100.0, { 3, 0, 0, 0 }, 12, 50, true },     { 48000.0, { 3, 0, 0, 0 }, 12, 1, false },
        { 48000.0, { 3, 0, 0, 0 }, 12, 2, false },     { 48000.0, { 3, 0, 0, 0 }, 12, 3, true },
        { 48000.0, { 3, 0, 0, 0 }, 12, -4, false },    { 48000.0, { 3, 0, 0, 0 }, 12, -5, true },
        { 44100.0, { 23, 59, 59, 10 }, 13, 2, false }, // 23:59:59:22 then 00:00:00:00 across midnight
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, jump " + std::to_string (c.jump) + " from " + formatTimecode (c.start));
        const auto o = runJump (c.rate, c.start, c.framesBefore, c.jump, 12);
        EXPECT_EQ (o.restarted, c.restarts);
        // Either the restart takes the whole jump and no step is needed, or a single step does;
        // correcting it in several steps would fail.
        EXPECT_EQ (o.countSteps, c.restarts ? 0 : 1);
        EXPECT_TRUE (o.onInputsCount);
    }
}

namespace
{
// The time eight quarter frames carry, pieces 0 to 7.
Timecode reassemble (const std::vector<OutputEvent>& pieces)
{
    int n[8] {};
    for (int i = 0; i < 8; ++i)
        n[i] = pieces[(size_t) i].nibble;
    // Each pair is a low and a high nibble. Piece 7 carries the frame rate above its lowest bit,
    // so only that bit belongs to the hours: 7 and 1 give 7 + 16 = 23. The vector must hold at
    // least eight pieces, already in order.
    return { n[6] | ((n[7] & 1) << 4), n[4] | (n[5] << 4), n[2] | (n[3] << 4), n[0] | (n[1] << 4) };
}
} // namespace

// After each restart the next eight quarter frames and the Art-Net frames beside them are
// gathered, to show that nothing of the earlier sequence carries on.
TEST (BlockProcessing, EveryRestartBeginsQuarterFramesAndArtNetAfresh)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("ART_ENABLE", 1.0f);

    // Two jumps in the input, each far enough to restart the generator.
    peer::Encoder encoder (48000.0, { 4, 0, 0, 0 });
    std::vector<float> input;
    for (int i = 0; i < 12; ++i)
        encoder.appendFrame (input);
    encoder.jumpTo ({ 4, 10, 0, 0 });
    for (int i = 0; i < 12; ++i)
        encoder.appendFrame (input);
    encoder.jumpTo ({ 5, 20, 30, 5 });
    for (int i = 0; i < 12; ++i)
        encoder.appendFrame (input);
    h.run (input, { 256 });

    std::vector<size_t> restarts;
    // A count step would send a full frame too, so exactly three of them also means that no jump
    // was taken as a step.
    for (size_t i = 0; i < h.events.size(); ++i)
        if (h.events[i].kind == static_cast<uint8_t> (OutputEventKind::MtcFullFrame))
            restarts.push_back (i);
    ASSERT_EQ (restarts.size(), 3u) << "the lock and two jumps";

    for (size_t r : restarts)
    {
        const auto target = h.events[r].timecode;
        SCOPED_TRACE (toFrameIndex (target));
        std::vector<OutputEvent> quarters, artNet;
        // Eight quarter frames span two frames, so Art-Net events for the target and the two
        // frames after it fall within the search.
        for (size_t i = r + 1; i < h.events.size() && quarters.size() < 8; ++i)
        {
            const auto& e = h.events[i];
            if (e.kind == static_cast<uint8_t> (OutputEventKind::ArtNetTimecode))
                artNet.push_back (e);
            if (e.kind == static_cast<uint8_t> (OutputEventKind::MtcQuarterFrame))
                quarters.push_back (e);
        }
        ASSERT_EQ (quarters.size(), 8u);
        ASSERT_GE (artNet.size(), 3u);
        // For the first lock the target is 04:00:00:03. Art-Net sends that frame at once, while
        // the quarter frames wait for the next boundary and describe 04:00:00:04.
        EXPECT_EQ (toFrameIndex (artNet[0].timecode), toFrameIndex (target)) << "first Art-Net after the restart";
        EXPECT_EQ (artNet[0].sample, h.events[r].sample) << "the full frame leaves as its frame begins";
        // A set left half sent by the old run would show here as a first piece other than 0.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (quarters[(size_t) i].piece, i);
        // The set begins on the next frame boundary and carries that frame; pieces 0 and 4 leave
        // on the samples on which their frames begin.
        EXPECT_EQ (toFrameIndex (reassemble (quarters)), toFrameIndex (framesAfter (target, 1)));
        EXPECT_EQ (quarters[0].sample, artNet[1].sample);
        EXPECT_EQ (quarters[4].sample, artNet[2].sample);
    }
}

// A frame equal to the last one sent is normally no news. After a restart it must go out all the
// same, or receivers would miss the first frame of the new run.
TEST (BlockProcessing, RelockingOntoTheLastSentFrameSendsItAgain)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("FW_MS", 0.0f);
    h.set ("ART_ENABLE", 1.0f);

    h.run (concat (testsignals::consecutiveFrames ({ 1, 0, 0, 0 }, 10), silence (9600)), { 256 });
    ASSERT_EQ (h.state(), SyncState::NoSignal);
    const auto before = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
    ASSERT_FALSE (before.empty());
    // The new stream begins three frames before this one, so that its lock lands exactly on it.
    const auto lastSent = before.back().timecode;

    // A new stream whose restart lands on exactly that frame (three frames to lock, then the next).
    h.run (testsignals::consecutiveFrames (framesAfter (lastSent, -3), 6), { 256 });
    ASSERT_EQ (h.state(), SyncState::Locked);
    const auto after = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
    ASSERT_GT (after.size(), before.size());
    EXPECT_EQ (toFrameIndex (after[before.size()].timecode), toFrameIndex (lastSent));
}

// Checks each output sample of the three modes through lock, holdover and loss.
TEST (BlockProcessing, OutputModes)
{
    const auto ltc = concat (testsignals::consecutiveFrames ({ 2, 0, 0, 0 }, 12), silence (48000));
    for (int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        ProcessorHarness h;
        h.prepare (48000.0);
        h.set ("OUTMODE", (float) mode);
        // 0.09 s live and 0.1 s of holdover end well within the second of silence, so the last
        // samples are past both.
        h.set ("FW_MS", 100.0f);

        std::vector<SyncState> states;
        std::vector<std::array<float, 2>> outputs;
        juce::MidiBuffer midi;
        // 12 * 1920 + 48000 = 71040 samples make exactly 1110 blocks, so no read passes the end.
        for (size_t pos = 0; pos < ltc.size(); pos += 64)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            for (int i = 0; i < 64; ++i)
            {
                buffer.setSample (0, i, ltc[pos + (size_t) i]);
                // A quieter copy on channel 1 tells the modes apart: input through keeps the two
                // channels different, regenerated LTC makes them equal.
                buffer.setSample (1, i, 0.25f * ltc[pos + (size_t) i]);
            }
            h.p().processBlock (buffer, midi);
            h.drainEvents();
            for (int i = 0; i < 64; ++i)
            {
                outputs.push_back ({ buffer.getSample (0, i), buffer.getSample (1, i) });
                const float o0 = buffer.getSample (0, i), o1 = buffer.getSample (1, i);
                if (mode == 0)
                    ASSERT_TRUE (o0 == 0.0f && o1 == 0.0f);
                else if (mode == 1)
                    ASSERT_TRUE (o0 == ltc[pos + (size_t) i] && o1 == 0.25f * ltc[pos + (size_t) i]);
                else
                    ASSERT_TRUE (o0 == o1 && (o0 == 0.5f || o0 == -0.5f || o0 == 0.0f));
            }
            states.push_back (h.state());
        }

        if (mode == 2)
        {
            // Silent before lock and after the holdover; regenerated LTC in between.
            EXPECT_EQ (outputs.front()[0], 0.0f);
            EXPECT_EQ (outputs.back()[0], 0.0f);
            // states has one entry per block and outputs one per sample, hence the factor 64
            // below. If the lock never came, find gives the size and the next check stops the
            // test.
            const auto lockedAt = (size_t) (std::find (states.begin(), states.end(), SyncState::Locked) - states.begin());
            ASSERT_LT (lockedAt, states.size());
            // Two blocks on, the generator has surely run for the whole block, and its square wave
            // is never 0 while it runs.
            EXPECT_NE (outputs[(lockedAt + 2) * 64][0], 0.0f);
            EXPECT_EQ (states.back(), SyncState::NoSignal);
        }
    }
}

TEST (BlockProcessing, EmptyBlocksChangeNothing)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.run (testsignals::consecutiveFrames ({ 4, 0, 0, 0 }, 8), { 480 });
    ASSERT_EQ (h.state(), SyncState::Locked);
    const auto display = h.p().displayFrameIndex.load();
    const auto processed = h.p().signalPath.view().samplesProcessed;

    juce::MidiBuffer midi;
    // A note goes in to show that incoming MIDI is cleared even when the block has no samples.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    juce::AudioBuffer<float> noSamples (2, 0);
    h.p().processBlock (noSamples, midi);
    EXPECT_TRUE (midi.isEmpty());
    // This block claims 64 samples but has no channel to read; they must not be counted, or the
    // holdover would run on without input.
    juce::AudioBuffer<float> noChannels (0, 64);
    h.p().processBlock (noChannels, midi);

    EXPECT_EQ (h.p().signalPath.view().samplesProcessed, processed);
    EXPECT_EQ (h.p().displayFrameIndex.load(), display);
    EXPECT_EQ (h.state(), SyncState::Locked);
}

// The two channels' peaks decide which one is decoded, and only one of them carries timecode, so a
// wrong choice shows as a missing lock.
TEST (BlockProcessing, LouderChannelIsTheInput)
{
    const auto ltc = testsignals::consecutiveFrames ({ 6, 0, 0, 0 }, 8);
    const auto square = [] (size_t, int i) { return (i % 2 == 0) ? 0.3f : -0.3f; }; // noise-like
    const auto louderLtc = [&] (size_t pos, int i) { return ltc[pos + (size_t) i] * 1.2f; };
    const auto plainLtc = [&] (size_t pos, int i) { return ltc[pos + (size_t) i]; };
    const auto clickOfHalf = [] (size_t, int i) { return i == 0 ? 0.5f : 0.0f; }; // the same peak as LTC

    struct Case
    {
        const char* name;
        std::function<float (size_t, int)> left, right;
    };
    // In the first case 0.5 * 1.2 = 0.6 beats 0.3. In the second both peaks are 0.5 because of one
    // click at the start of each block; taking channel 1 there would never lock.
    const Case cases[] = {
        { "louder LTC on channel 1", square, louderLtc },
        { "a tie takes channel 0", plainLtc, clickOfHalf },
    };
    for (const auto& c : cases)
    {
        ProcessorHarness h;
        h.prepare (48000.0);
        juce::MidiBuffer midi;
        // Eight frames are 15360 samples, exactly 30 blocks.
        for (size_t pos = 0; pos + 512 <= ltc.size(); pos += 512)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            for (int i = 0; i < 512; ++i)
            {
                buffer.setSample (0, i, c.left (pos, i));
                buffer.setSample (1, i, c.right (pos, i));
            }
            h.p().processBlock (buffer, midi);
        }
        EXPECT_EQ (h.state(), SyncState::Locked) << c.name;
    }
}

// The host's own rate is reported unchanged while the follower and the decoder both run at the
// floor of 8000 Hz. The two must agree with each other, as the reader is reset to the follower's
// rate.
TEST (BlockProcessing, HostRateBelowTheFloor)
{
    ProcessorHarness h;
    h.prepare (4000.0);
    EXPECT_EQ (h.p().hostSampleRate.load(), 4000.0);
    EXPECT_EQ (h.p().signalPath.view().sampleRate, 8000.0);
    EXPECT_EQ (h.p().signalPath.view().decoder.sampleRate, 8000.0);
    h.run (testsignals::consecutiveFrames ({ 7, 0, 0, 0 }, 6, 4), { 32 });
    EXPECT_EQ (h.state(), SyncState::Locked);
    // Running blocks must not replace the reported rate with the floor.
    EXPECT_EQ (h.p().hostSampleRate.load(), 4000.0);
}

// However the host cuts the input, the audio and the events must come out the same. The input
// holds a run, a gap and a second run an hour later, so block edges fall on running, lost and
// returning signal alike.
TEST (BlockProcessing, BlockSizesDoNotChangeTheResult)
{
    peer::Encoder encoder (48000.0, { 12, 0, 0, 0 });
    auto input = encoder.frames (40);
    input = concat (input, silence (30000));
    input = concat (input, peer::Encoder (48000.0, { 13, 0, 0, 0 }).frames (20));

    auto runWith = [&] (std::vector<int> sizes)
    {
        ProcessorHarness h;
        h.prepare (48000.0);
        h.set ("OUTMODE", 2.0f);
        h.set ("ART_ENABLE", 1.0f);
        h.set ("MTC_ENABLE", 1.0f);
        auto out = h.run (input, sizes);
        // Kind, piece, nibble and time are compared, in the order in which the events come.
        std::vector<std::array<int32_t, 4>> events;
        // Those made ahead past the input's end depend on the last block's size.
        for (const auto& e : h.events)
            if (e.sample < input.size())
                events.push_back ({ e.kind, e.piece, e.nibble, toFrameIndex (e.timecode) });
        return std::make_pair (out, events);
    };

    // The whole input as a single block is the yardstick.
    const auto reference = runWith ({ (int) input.size() });
    ASSERT_FALSE (reference.second.empty());

    // A fixed seed gives the same mix of sizes on each run, so a failure can be repeated.
    std::mt19937 rng (42);
    std::vector<int> mix;
    for (int i = 0; i < 200; ++i)
        mix.push_back (std::uniform_int_distribution<int> (1, 3000) (rng));

    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 64 }, { 512 }, { 4096 }, mix })
    {
        const auto result = runWith (sizes);
        // Compared exactly, without a tolerance: the cut may not change even rounding.
        EXPECT_EQ (result.first, reference.first) << sizes.front();
        EXPECT_EQ (result.second, reference.second) << sizes.front();
    }
}
