// The signal path reads the input between two polarity changes only by counting, and writes
// the regenerated LTC as runs of one level. Fed one sample per block, it runs every rule on
// every sample; in larger blocks it must make exactly the same: every output sample, every
// event at the same sample, the same state wherever a block ends.
#include "LtcPeer.h"
#include "VarispeedRun.h"
#include "ltc/SignalPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;

struct Made
{
    std::vector<float> output;
    std::vector<OutputEvent> events;
    std::vector<std::pair<size_t, BlockResult>> results; // after the sample at .first
};

struct RecordingSink final : EventSink
{
    std::vector<OutputEvent>* events = nullptr;
    void push (const OutputEvent& e) noexcept override { events->push_back (e); }
};

// Runs `input` in blocks of `sizes` (repeated); MTC goes on and off every few blocks and
// the regenerated output is written in place or not at all, as the settings change.
Made runThrough (const std::vector<float>& input, double rate, const std::vector<int>& sizes)
{
    Made made;
    made.output.assign (input.size(), 99.0f);
    SignalPath path;
    path.prepare (rate);
    RecordingSink sink;
    sink.events = &made.events;
    SignalSettings settings;
    settings.artNetEnabled = true;
    settings.secondsPerSample = 1.0 / rate;

    std::vector<float> block;
    size_t at = 0;
    for (size_t b = 0; at < input.size(); ++b)
    {
        // Settings change on whole seconds, where a block always begins, so that every block
        // size sees the same settings at the same samples.
        const size_t second = at / (size_t) rate;
        const auto n = std::min ({ (size_t) sizes[b % sizes.size()], input.size() - at, (second + 1) * (size_t) rate - at });
        settings.mtcEnabled = second % 3 != 1;
        settings.outputMode = second % 5 == 2 ? 0 : 2;
        settings.freewheelMs = second % 7 == 3 ? 0 : 500;
        settings.firstSampleDue = 1.0 + (double) at / rate;

        block.assign (input.begin() + (long) at, input.begin() + (long) (at + n));
        const bool regen = settings.outputMode == 2;
        const auto result = path.process (block.data(), regen ? block.data() : nullptr, (int) n, settings, sink);
        if (regen)
            std::copy (block.begin(), block.end(), made.output.begin() + (long) at);
        at += n;
        made.results.emplace_back (at - 1, result);
    }
    return made;
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// LTC at each rate with a drop-out inside the holdover and one beyond it, a jump, a change of
// rate, noise, NaN, infinities and a square wave at no rate's speed.
std::vector<float> showOfDisturbances()
{
    std::vector<float> s;
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 0.02f);
    for (int r = 0; r < 4; ++r)
    {
        const auto rate = static_cast<FrameRate> (r);
        auto encoder = peer::Encoder::at (rate, sampleRate, { 23, 59, 58, 0 });
        s = concat (s, encoder->frames (framesPerSecondAt (rate) * 2));
        s.insert (s.end(), 9000, 0.0f); // within the holdover
        s = concat (s, encoder->frames (framesPerSecondAt (rate)));
        encoder->jumpTo ({ 1, 2, 3, 4 });
        auto noisy = encoder->frames (framesPerSecondAt (rate));
        for (auto& x : noisy)
            x += noise (rng);
        s = concat (s, noisy);
        s.insert (s.end(), 40000, 0.0f); // beyond it
    }
    for (int i = 0; i < 3000; ++i)
        s.push_back ((i / 7) % 2 == 0 ? 0.5f : -0.5f);
    for (float x : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e30f, 1e-42f })
        s.insert (s.end(), 50, x);
    return concat (s, peer::Encoder::at (FrameRate::fps25, sampleRate, { 10, 0, 0, 0 })->frames (30));
}

void expectSame (const Made& reference, const Made& made)
{
    ASSERT_EQ (made.output.size(), reference.output.size());
    for (size_t i = 0; i < made.output.size(); ++i)
        ASSERT_EQ (made.output[i], reference.output[i]) << "sample " << i;

    ASSERT_EQ (made.events.size(), reference.events.size());
    for (size_t i = 0; i < made.events.size(); ++i)
    {
        const auto& a = made.events[i];
        const auto& b = reference.events[i];
        SCOPED_TRACE (testing::Message() << "event " << i << " at sample " << b.sample);
        ASSERT_EQ (a.sample, b.sample);
        ASSERT_EQ (a.kind, b.kind);
        ASSERT_EQ (a.piece, b.piece);
        ASSERT_EQ (a.nibble, b.nibble);
        ASSERT_EQ (a.rate, b.rate);
        ASSERT_EQ (a.timecode, b.timecode);
        ASSERT_NEAR (a.due, b.due, 1e-9);
    }

    // One block per sample: the reference has a result after every sample.
    for (const auto& [sample, result] : made.results)
    {
        const auto& expected = reference.results[sample].second;
        ASSERT_EQ (result.state, expected.state) << "sample " << sample;
        ASSERT_EQ (result.freewheelRemainingMs, expected.freewheelRemainingMs) << "sample " << sample;
        ASSERT_EQ (result.speed, expected.speed) << "sample " << sample;
    }
}
} // namespace

TEST (EdgeScanning, BlocksMakeExactlyWhatSingleSamplesMake)
{
    struct Fixture
    {
        const char* name;
        double rate;
        std::vector<float> input;
    };
    const std::vector<Fixture> fixtures {
        { "disturbances", sampleRate, showOfDisturbances() },
        // Varispeed from 0.8x to 1.2x and a step, a drop-out while the source runs on and a repeated frame.
        { "varispeed 29.97 DF at 44.1 kHz", 44100.0,
          varispeed::makeSource (
              FrameRate::fps2997DropFrame, 44100.0, 30.0,
              [] (double t) { return 1.0 + 0.2 * std::sin (t * 0.9) + (t > 20.0 ? 0.05 : 0.0); }, { 1, 59, 50, 0 }, 12.0, 12.4, 25.0)
              .samples },
    };

    std::mt19937 rng (11);
    std::vector<int> mixed;
    for (int i = 0; i < 300; ++i)
        mixed.push_back (std::uniform_int_distribution<int> (1, 4096) (rng));

    for (const auto& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        const auto reference = runThrough (f.input, f.rate, { 1 });
        ASSERT_GT (reference.events.size(), 1000u); // the fixture reaches the outputs
        for (const auto& sizes : std::vector<std::vector<int>> { { 512 }, { 4096 }, { 37 }, mixed })
        {
            SCOPED_TRACE (testing::Message() << "blocks of " << sizes.front() << (sizes.size() > 1 ? " and others" : ""));
            expectSame (reference, runThrough (f.input, f.rate, sizes));
        }
    }
}

TEST (EdgeScanning, TheDecoderReadsRunsLikeSingleSamples)
{
    const auto input = showOfDisturbances();
    LtcDecoder bySample, byRun;
    bySample.reset (sampleRate);
    byRun.reset (sampleRate);

    size_t at = 0;
    int changes = 0;
    while (at < input.size())
    {
        const int n = byRun.run (input.data() + at, (int) std::min<size_t> (700, input.size() - at));
        for (int i = 0; i < n; ++i)
            bySample.processSample (input[at + (size_t) i]);
        at += (size_t) n;
        // Where a run stops, something changed that the sample before did not show.
        ASSERT_EQ (byRun.sampleCount, bySample.sampleCount);
        ASSERT_EQ (byRun.lastFrameSample, bySample.lastFrameSample) << at;
        ASSERT_EQ (byRun.locked, bySample.locked) << at;
        ASSERT_EQ (byRun.lastTimecode, bySample.lastTimecode) << at;
        ASSERT_EQ (byRun.rate, bySample.rate) << at;
        ASSERT_EQ (byRun.bitPeriod, bySample.bitPeriod) << at;
        ASSERT_EQ (byRun.frameSamples, bySample.frameSamples) << at;
        if (n < 700 && at < input.size())
            ++changes;
    }
    EXPECT_GT (changes, 400); // it stopped for each frame and each lost lock
}

TEST (EdgeScanning, TheGeneratorWritesRunsLikeSingleSamples)
{
    struct Case
    {
        FrameRate rate;
        double sampleRate;
        double speed;
    };
    // The last: cells shorter than two samples, made one sample at a time.
    const Case cases[] = { { FrameRate::fps25, 48000.0, 1.0 },
                           { FrameRate::fps2997DropFrame, 44100.0, 1.23 },
                           { FrameRate::fps24, 192000.0, 0.7 },
                           { FrameRate::fps30, 8000.0, 2.0 } };
    std::mt19937 rng (3);
    for (const auto& c : cases)
        for (const bool atQuarters : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz at " << c.speed << "x, quarters " << atQuarters);
            LtcGenerator single, runs;
            for (auto* g : { &single, &runs })
            {
                g->reset (c.sampleRate);
                g->startAt ({ 23, 59, 58, 0 }, c.rate);
                g->setSpeed (c.speed);
            }
            const auto samples = (size_t) (3.0 * c.sampleRate);

            // One sample at a time: a quarter begins on the sample that ends cell 19, 39, 59 or 79.
            std::vector<float> expected;
            std::vector<size_t> expectedQuarters, expectedFrames;
            for (size_t i = 0; i < samples; ++i)
            {
                const auto frame = single.frameIndex;
                const auto cell = single.cellIndex;
                expected.push_back (single.nextSample());
                if (single.frameIndex != frame)
                    expectedFrames.push_back (i);
                if (single.cellIndex != cell && single.cellIndex % 20 == 0)
                    expectedQuarters.push_back (i);
            }

            // In runs of any length, stopping only after a frame's or a quarter's first sample.
            std::vector<float> made (samples, 99.0f);
            std::vector<size_t> quarters, frames;
            for (size_t at = 0; at < samples;)
            {
                const auto frame = runs.frameIndex;
                const auto quarter = runs.quarter();
                const int ask = std::min ((int) (samples - at), std::uniform_int_distribution<int> (1, 3000) (rng));
                const int n = runs.render (made.data() + at, ask, atQuarters);
                ASSERT_GE (n, 1);
                at += (size_t) n;
                if (runs.frameIndex != frame)
                    frames.push_back (at - 1);
                if (runs.quarter() != quarter || runs.frameIndex != frame)
                    quarters.push_back (at - 1);
                if (n < ask)
                {
                    ASSERT_TRUE (atQuarters ? !quarters.empty() && quarters.back() == at - 1 : !frames.empty() && frames.back() == at - 1)
                        << at;
                }
            }
            ASSERT_EQ (made, expected);
            EXPECT_EQ (frames, expectedFrames);
            if (atQuarters)
            {
                EXPECT_EQ (quarters, expectedQuarters);
                // Evenly spaced at a quarter of the frame period at the generator's speed.
                const double quarterSamples = c.sampleRate / (4.0 * exactFramesPerSecond (c.rate) * c.speed);
                for (size_t q = 1; q < expectedQuarters.size(); ++q)
                    ASSERT_NEAR ((double) (expectedQuarters[q] - expectedQuarters[q - 1]), quarterSamples, 1.0) << q;
            }
            EXPECT_GE (expectedFrames.size(), 50u);
        }
}
