#include "LtcPeer.h"
#include "ProcessorHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
constexpr int samplesPerFrame48k = 1920;

std::vector<float> silence (size_t n) { return std::vector<float> (n, 0.0f); }

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

struct SampleRecord
{
    SyncState state;
    int32_t remainingMs;
    int32_t display;
};
} // namespace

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
        const auto input = concat (testsignals::consecutiveFrames (start, framesSent), silence (48000 * 3));

        std::vector<SampleRecord> records;
        h.run (input, { 1 },
               [&] (size_t) {
                   records.push_back ({ h.state(), h.p().freewheelRemainingMs.load(), h.p().displayFrameIndex.load() });
               });

        // Frame k is recognised on the first sample of frame k + 1 (1-based sample numbers).
        const size_t firstLocked = 3 * samplesPerFrame48k + 1;
        const size_t lastNewFrame = (framesSent - 1) * samplesPerFrame48k + 1;
        const size_t live = 4320;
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
            const auto late = records[lastNewFrame + live + 48000 - 1];
            EXPECT_EQ (late.state, SyncState::Freewheel);
            EXPECT_EQ (frameDistance (late.display, lastDecoded + 1 + 27), 0) << late.display;
        }
        EXPECT_EQ (records.back().display, lastDecoded);
        EXPECT_TRUE (h.p().ltcSeen.load());
        EXPECT_FALSE (h.p().generator.running);
    }
}

TEST (BlockProcessing, ReacquiresAfterNoSignal)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("FW_MS", 0.0f);
    h.set ("ART_ENABLE", 1.0f);

    const auto first = concat (testsignals::consecutiveFrames ({ 1, 0, 0, 0 }, 10), silence (9600));
    h.run (first, { 256 });
    ASSERT_EQ (h.state(), SyncState::NoSignal);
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
// Feeds LTC with one jump, sample by sample, and checks the restart rule on every new
// locked frame against the generator as it stood before that sample. Returns whether a
// restart happened after the jump.
bool restartAfterJump (double rate, Timecode start, int framesBefore, int jump, int framesAfterJump)
{
    ProcessorHarness h;
    h.prepare (rate);
    h.set ("MTC_ENABLE", 1.0f);

    peer::Encoder encoder (rate, start);
    std::vector<float> input;
    for (int i = 0; i < framesBefore; ++i)
        encoder.appendFrame (input);
    encoder.jumpTo (framesAfter (start, framesBefore + jump));
    const size_t jumpSample = input.size();
    for (int i = 0; i < framesAfterJump; ++i)
        encoder.appendFrame (input);

    auto& p = h.p();
    bool restartedAfterJump = false;
    size_t pos = 0;
    juce::MidiBuffer midi;
    for (float x : input)
    {
        const bool wasRunning = p.generator.running;
        const bool wasSynced = p.generatorSynced;
        const int32_t generatorIndex = toFrameIndex (p.generator.timecode);
        const int32_t lastDecoded = p.lastDecodedIndex;

        juce::AudioBuffer<float> buffer (2, 1);
        buffer.setSample (0, 0, x);
        buffer.setSample (1, 0, 0.0f);
        p.processBlock (buffer, midi);
        ++pos;

        h.events.clear();
        h.drainEvents();
        const bool restarted = !h.eventsOfKind (OutputEventKind::MtcFullFrame).empty();

        if (p.lastDecodedIndex != lastDecoded && p.decoder.locked)
        {
            const int32_t target = (p.lastDecodedIndex + 1) % framesPerDay;
            const bool expected = !wasRunning || !wasSynced || frameDistance (target, generatorIndex) >= 4;
            EXPECT_EQ (restarted, expected) << "sample " << pos;
            if (restarted)
            {
                EXPECT_EQ (toFrameIndex (p.generator.timecode), target);
            }
        }
        else
        {
            EXPECT_FALSE (restarted) << "sample " << pos;
        }

        if (restarted && pos > jumpSample)
            restartedAfterJump = true;
    }
    EXPECT_TRUE (p.decoder.locked);
    return restartedAfterJump;
}
} // namespace

TEST (BlockProcessing, RestartRuleOnJumpsAt44k1)
{
    const std::pair<int, bool> cases[] = {
        { 1, false }, { 2, false }, { 3, false }, { 4, true }, { -3, false }, { -4, true }, { 50, true }
    };
    for (const auto& [jump, restarts] : cases)
        EXPECT_EQ (restartAfterJump (44100.0, { 3, 0, 0, 0 }, 12, jump, 12), restarts) << jump;
}

TEST (BlockProcessing, RestartRuleOnJumpsAt48k)
{
    // Here the generator's first cell takes one sample more, so it changes frame one sample
    // after the input and each comparison sees one frame more than the jump.
    const std::pair<int, bool> cases[] = { { 1, false }, { 2, false }, { 3, true }, { -4, false }, { -5, true } };
    for (const auto& [jump, restarts] : cases)
        EXPECT_EQ (restartAfterJump (48000.0, { 3, 0, 0, 0 }, 12, jump, 12), restarts) << jump;
}

TEST (BlockProcessing, NoRestartWithinToleranceAcrossMidnight)
{
    // 23:59:59:22 followed by 00:00:00:00: a jump of 2 frames across midnight.
    EXPECT_FALSE (restartAfterJump (44100.0, { 23, 59, 59, 10 }, 13, 2, 12));
}

TEST (BlockProcessing, OutputModes)
{
    const auto ltc = concat (testsignals::consecutiveFrames ({ 2, 0, 0, 0 }, 12), silence (48000));
    for (int mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (mode);
        ProcessorHarness h;
        h.prepare (48000.0);
        h.set ("OUTMODE", (float) mode);
        h.set ("FW_MS", 100.0f);

        std::vector<SyncState> states;
        std::vector<std::array<float, 2>> outputs;
        juce::MidiBuffer midi;
        for (size_t pos = 0; pos < ltc.size(); pos += 64)
        {
            juce::AudioBuffer<float> buffer (2, 64);
            for (int i = 0; i < 64; ++i)
            {
                buffer.setSample (0, i, ltc[pos + (size_t) i]);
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
            const auto lockedAt = (size_t) (std::find (states.begin(), states.end(), SyncState::Locked) - states.begin());
            ASSERT_LT (lockedAt, states.size());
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
    const auto processed = h.p().samplesProcessed;

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    juce::AudioBuffer<float> noSamples (2, 0);
    h.p().processBlock (noSamples, midi);
    EXPECT_TRUE (midi.isEmpty());
    juce::AudioBuffer<float> noChannels (0, 64);
    h.p().processBlock (noChannels, midi);

    EXPECT_EQ (h.p().samplesProcessed, processed);
    EXPECT_EQ (h.p().displayFrameIndex.load(), display);
    EXPECT_EQ (h.state(), SyncState::Locked);
}

TEST (BlockProcessing, LouderChannelIsTheInput)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    const auto ltc = testsignals::consecutiveFrames ({ 6, 0, 0, 0 }, 8);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos + 512 <= ltc.size(); pos += 512)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, (i % 2 == 0) ? 0.3f : -0.3f); // noise-like square on channel 0
            buffer.setSample (1, i, ltc[pos + (size_t) i] * 1.2f);
        }
        h.p().processBlock (buffer, midi);
    }
    EXPECT_EQ (h.state(), SyncState::Locked);

    // A tie takes channel 0.
    ProcessorHarness tie;
    tie.prepare (48000.0);
    for (size_t pos = 0; pos + 512 <= ltc.size(); pos += 512)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, ltc[pos + (size_t) i]);
            buffer.setSample (1, i, i == 0 ? 0.5f : 0.0f);
        }
        tie.p().processBlock (buffer, midi);
    }
    EXPECT_EQ (tie.state(), SyncState::Locked);
}

TEST (BlockProcessing, HostRateBelowTheFloor)
{
    ProcessorHarness h;
    h.prepare (4000.0);
    EXPECT_EQ (h.p().hostSampleRate.load(), 4000.0);
    EXPECT_EQ (h.p().effectiveSampleRate, 8000.0);
    EXPECT_EQ (h.p().decoder.sampleRate, 8000.0);
    h.run (testsignals::consecutiveFrames ({ 7, 0, 0, 0 }, 6, 4), { 32 });
    EXPECT_EQ (h.state(), SyncState::Locked);
    EXPECT_EQ (h.p().hostSampleRate.load(), 4000.0);
}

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
        std::vector<std::array<int32_t, 4>> events;
        for (const auto& e : h.events)
            events.push_back ({ e.kind, e.piece, e.nibble, toFrameIndex (e.timecode) });
        return std::make_pair (out, events);
    };

    const auto reference = runWith ({ (int) input.size() });
    ASSERT_FALSE (reference.second.empty());

    std::mt19937 rng (42);
    std::vector<int> mix;
    for (int i = 0; i < 200; ++i)
        mix.push_back (std::uniform_int_distribution<int> (1, 3000) (rng));

    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 64 }, { 512 }, { 4096 }, mix })
    {
        const auto result = runWith (sizes);
        EXPECT_EQ (result.first, reference.first) << sizes.front();
        EXPECT_EQ (result.second, reference.second) << sizes.front();
    }
}
