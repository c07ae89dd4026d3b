// Cost of the signal path per sample against libltc's decoder alone on the same samples,
// at each frame rate (the argument: 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30 fps),
// and a whole day of LTC through it. The signal path alone, without the framework.
// Figures, not pass/fail.
#include "BenchmarkSignals.h"
#include "ltc/SignalPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace
{
using namespace benchsignals;

// Stands in for the output queue: takes the events and drops them.
struct CountingSink final : EventSink
{
    int64_t events = 0;
    void push (const OutputEvent&) noexcept override { ++events; }
};

SignalSettings allOutputs()
{
    SignalSettings s;
    s.outputMode = 2;
    s.artNetEnabled = true;
    s.mtcEnabled = true;
    return s;
}

// The signal path over `ltc` in blocks, looped, with every output on.
void runSignalPath (benchmark::State& state, const std::vector<float>& ltc)
{
    SignalPath path;
    path.prepare (rate);
    CountingSink sink;
    const auto settings = allOutputs();
    std::vector<float> block (blockSize);
    size_t pos = 0;
    int64_t samples = 0;
    BlockResult result;

    for (auto _ : state)
    {
        if (pos + blockSize > ltc.size())
            pos = 0;
        // The host's copy-in is part of a real block; the output is written over it.
        std::copy (ltc.begin() + (long) pos, ltc.begin() + (long) (pos + blockSize), block.begin());
        result = path.process (block.data(), block.data(), blockSize, settings, sink);
        pos += blockSize;
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["locked"] = result.state == SyncState::Locked ? 1 : 0;
}

void BM_SignalPath (benchmark::State& state) { runSignalPath (state, cleanLtc (frameRateArg (state))); }

// The same blocks through the signal path (all outputs on), through our decoder alone and
// through libltc's decoder alone, each timed on its own, interleaved so that the machine's
// state is the same for all three: the ratios to libltc are printed as counters.
void BM_RatioToLibltc (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    SignalPath path;
    path.prepare (rate);
    LtcDecoder decoder;
    decoder.reset (rate);
    auto* theirs = ltc_decoder_create ((int) (rate / exactFramesPerSecond (frameRateArg (state))), 32);
    CountingSink sink;
    const auto settings = allOutputs();
    const auto ltc = cleanLtc (frameRateArg (state));
    std::vector<float> block (blockSize);
    LTCFrameExt frame;
    size_t pos = 0;
    int64_t samples = 0;
    Clock::duration ours {}, decoderAlone {}, libltc {};

    for (auto _ : state)
    {
        if (pos + blockSize > ltc.size())
            pos = 0;
        std::copy (ltc.begin() + (long) pos, ltc.begin() + (long) (pos + blockSize), block.begin());
        const auto t0 = Clock::now();
        path.process (block.data(), block.data(), blockSize, settings, sink);
        const auto t1 = Clock::now();
        for (int i = 0; i < blockSize;)
            i += decoder.run (ltc.data() + pos + (size_t) i, blockSize - i);
        benchmark::DoNotOptimize (decoder.lastTimecode);
        const auto t2 = Clock::now();
        ltc_decoder_write_float (theirs, const_cast<float*> (ltc.data()) + pos, blockSize, (ltc_off_t) pos);
        while (ltc_decoder_read (theirs, &frame) > 0)
            benchmark::DoNotOptimize (frame);
        const auto t3 = Clock::now();
        ours += t1 - t0;
        decoderAlone += t2 - t1;
        libltc += t3 - t2;
        pos += blockSize;
        samples += blockSize;
    }
    ltc_decoder_free (theirs);
    const auto nsPerSample = [samples] (Clock::duration d)
    { return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (d).count() / (double) samples; };
    state.counters["signal_path_ns"] = nsPerSample (ours);
    state.counters["decoder_ns"] = nsPerSample (decoderAlone);
    state.counters["libltc_ns"] = nsPerSample (libltc);
    state.counters["signal_path_to_libltc"] = nsPerSample (ours) / nsPerSample (libltc);
    state.counters["decoder_to_libltc"] = nsPerSample (decoderAlone) / nsPerSample (libltc);
}

// LTC at -45 dBFS, below the fixed dead band: read by the conditioned reading (filtered, its
// edges confirmed and timed) beside the straight one, the cost while the input is not clean.
void BM_SignalPathQuiet (benchmark::State& state)
{
    auto ltc = cleanLtc (frameRateArg (state));
    const float gain = std::pow (10.0f, -42.0f / 20.0f); // from -3 dBFS
    for (auto& x : ltc)
        x *= gain;
    runSignalPath (state, ltc);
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
        SignalPath path;
        path.prepare (rate);
        CountingSink sink;
        const auto settings = allOutputs();
        auto source = peer::Encoder::at (frameRate, rate, { 0, 0, 0, 0 });
        auto& encoder = *source;
        std::vector<float> pending;
        std::vector<float> block (blockSize);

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

            std::copy (pending.begin(), pending.begin() + blockSize, block.begin());
            pending.erase (pending.begin(), pending.begin() + blockSize);

            const auto t0 = std::chrono::steady_clock::now();
            const auto result = path.process (block.data(), block.data(), blockSize, settings, sink);
            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

            const int32_t decoded = path.view().lastDecodedIndex;
            if (decoded >= 0 && decoded != last)
            {
                if (last < 0 || decoded == (last + 1) % framesInDay)
                    ++inSequence;
                else
                    ++broken;
                last = decoded;
            }
            if (result.state == SyncState::Locked)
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

BENCHMARK (BM_SignalPath)->DenseRange (0, 3)->MinTime (2.0);
BENCHMARK (BM_SignalPathQuiet)->DenseRange (0, 3)->MinTime (2.0);
BENCHMARK (BM_LibltcDecoderWriteFloat)->DenseRange (0, 3)->MinTime (2.0);
BENCHMARK (BM_RatioToLibltc)->DenseRange (0, 3)->MinTime (2.0);
BENCHMARK (BM_WholeDay)->Arg (1)->Arg (3)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
