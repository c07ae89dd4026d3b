// processBlock through the processor at each frame rate (the argument: 0 = 24, 1 = 25,
// 2 = 29.97 drop-frame, 3 = 30 fps): the signal path with the framework's buffers and
// parameters around it. Figures, not pass/fail.
#include "../tests/FakeMidiOutputs.h"
#include "../tests/SetParameter.h"
#include "BenchmarkSignals.h"
#include "core/MonitorProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace benchsignals;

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

} // namespace

BENCHMARK (BM_ProcessBlock)->DenseRange (0, 3)->MinTime (2.0);
