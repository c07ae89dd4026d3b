// Cost of the signal path per sample against libltc's decoder alone, at each frame rate
// (the argument: 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30 fps), and a whole day of
// LTC through processBlock. Figures, not pass/fail.
#include "../tests/FakeMidiOutputs.h"
#include "../tests/LtcPeer.h"
#include "../tests/SetParameter.h"
#include "core/MonitorProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

FrameRate frameRateArg (const benchmark::State& state) { return static_cast<FrameRate> (state.range (0)); }

// Ten seconds of libltc's LTC at the rate.
std::vector<float> cleanLtc (FrameRate frameRate)
{
    return peer::Encoder::at (frameRate, rate, { 10, 0, 0, 0 })->frames (framesPerSecondAt (frameRate) * 10);
}

std::unique_ptr<MonitorProcessor> makeProcessor (FakeMidiOutputs& midi)
{
    auto p = std::make_unique<MonitorProcessor> (midi, orvoltc::OutputBridge::Start::never);
    setParameter (*p, "OUTMODE", 2.0f);
    setParameter (*p, "ART_ENABLE", 1.0f);
    setParameter (*p, "MTC_ENABLE", 1.0f);
    p->prepareToPlay (rate, blockSize);
    return p;
}

void drain (MonitorProcessor& p)
{
    OutputEvent e;
    while (p.outputBridge.queue.pop (e))
    {
    }
}

void BM_ProcessBlock (benchmark::State& state)
{
    FakeMidiOutputs midi;
    auto p = makeProcessor (midi);
    const auto ltc = cleanLtc (frameRateArg (state));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer mb;
    size_t pos = 0;
    int64_t samples = 0;

    for (auto _ : state)
    {
        if (pos + blockSize > ltc.size())
            pos = 0;
        // The host's copy-in is part of a real block; draining stands in for the bridge (a few events).
        buffer.copyFrom (0, 0, ltc.data() + pos, blockSize);
        buffer.clear (1, 0, blockSize);
        p->processBlock (buffer, mb);
        drain (*p);
        pos += blockSize;
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["locked"] = p->syncState.load() == 1 ? 1 : 0;
}

void BM_LibltcDecoderWriteFloat (benchmark::State& state)
{
    auto ltc = cleanLtc (frameRateArg (state));
    auto* decoder = ltc_decoder_create ((int) (rate / exactFramesPerSecond (frameRateArg (state))), 32);
    size_t pos = 0;
    int64_t samples = 0;
    LTCFrameExt frame;

    for (auto _ : state)
    {
        if (pos + blockSize > ltc.size())
            pos = 0;
        ltc_decoder_write_float (decoder, ltc.data() + pos, blockSize, (ltc_off_t) pos);
        while (ltc_decoder_read (decoder, &frame) > 0)
            benchmark::DoNotOptimize (frame);
        pos += blockSize;
        samples += blockSize;
    }
    ltc_decoder_free (decoder);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Midnight to midnight, generated block by block and never held whole.
void BM_WholeDay (benchmark::State& state)
{
    const auto frameRate = frameRateArg (state);
    const int32_t framesInDay = framesPerDayAt (frameRate);
    for (auto _ : state)
    {
        FakeMidiOutputs midi;
        auto p = makeProcessor (midi);
        auto source = peer::Encoder::at (frameRate, rate, { 0, 0, 0, 0 });
        auto& encoder = *source;
        std::vector<float> pending;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer mb;

        int64_t inSequence = 0, broken = 0, lockDrops = 0, framesSent = 0;
        int32_t last = -1;
        bool everLocked = false;
        double seconds = 0.0;

        while (framesSent < framesInDay || pending.size() >= (size_t) blockSize)
        {
            while (pending.size() < (size_t) blockSize && framesSent < framesInDay)
            {
                encoder.appendFrame (pending);
                ++framesSent;
            }
            if (pending.size() < (size_t) blockSize)
                break;

            buffer.copyFrom (0, 0, pending.data(), blockSize);
            buffer.clear (1, 0, blockSize);
            pending.erase (pending.begin(), pending.begin() + blockSize);

            const auto t0 = std::chrono::steady_clock::now();
            p->processBlock (buffer, mb);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            drain (*p);

            if (p->lastDecodedIndex >= 0 && p->lastDecodedIndex != last)
            {
                if (last < 0 || p->lastDecodedIndex == (last + 1) % framesInDay)
                    ++inSequence;
                else
                    ++broken;
                last = p->lastDecodedIndex;
            }
            if (p->syncState.load() == 1)
                everLocked = true;
            else if (everLocked)
                ++lockDrops;
        }

        state.SetIterationTime (seconds);
        state.counters["frames_sent"] = (double) framesSent;
        state.counters["frames_in_sequence"] = (double) inSequence;
        state.counters["frames_out_of_sequence"] = (double) broken;
        state.counters["blocks_not_locked_after_lock"] = (double) lockDrops;
        state.counters["processBlock_seconds"] = seconds;
        state.counters["realtime_factor"] = 86400.0 / seconds;
    }
}
} // namespace

BENCHMARK (BM_ProcessBlock)->DenseRange (0, 3)->MinTime (2.0);
BENCHMARK (BM_LibltcDecoderWriteFloat)->DenseRange (0, 3)->MinTime (2.0);
BENCHMARK (BM_WholeDay)->Arg (1)->Arg (3)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
