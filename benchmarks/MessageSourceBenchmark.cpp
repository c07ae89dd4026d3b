// Cost of the timeline per sample with each source, 25 fps, every output on: LTC read from its
// samples; MTC and Art-Net told as frame starts (MTC every second frame, Art-Net every frame with
// 0-5 ms of jitter on the way); and LTC as the main with Art-Net as the backup, both read. The
// argument: 0 LTC, 1 MTC, 2 Art-Net, 3 LTC with an Art-Net backup. Figures, not pass/fail.
#include "BenchmarkSignals.h"
#include "ltc/SignalPath.h"
#include "timeline/FrameStartReader.h"
#include "timeline/SourceSwitch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace
{
using namespace benchsignals;

struct DroppingSink final : EventSink
{
    void push (const OutputEvent&) noexcept override {}
};

// Ten seconds of frame starts from 10:00:00:00, a frame start each `every` frames.
std::vector<FrameStart> frameStarts (int every, double jitterSeconds)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> late (0.0, jitterSeconds);
    std::vector<FrameStart> starts;
    for (int k = 0; k < 250; k += every)
        starts.push_back ({ k * 0.04 + late (rng), framesAfter ({ 10, 0, 0, 0 }, k), FrameRate::fps25, false });
    return starts;
}

void BM_EachSource (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const auto ltc = cleanLtc (FrameRate::fps25); // ten seconds
    const auto starts = frameStarts (which == 1 ? 2 : 1, which == 1 ? 0.0 : 0.005);
    SignalSettings settings;
    settings.outputMode = 2;
    settings.artNetEnabled = settings.mtcEnabled = true;
    DroppingSink sink;
    std::vector<float> block (blockSize);

    SignalPath path;
    FrameStartReader messages;
    SourceSwitch sources;
    size_t pos = 0, next = 0;
    int64_t samples = 0;
    const auto restart = [&]
    {
        path.prepare (rate);
        messages.reset (rate, which == 1 ? 2 : 4, which == 1 ? 2 : 1);
        sources.reset (rate);
        pos = next = 0;
    };
    restart();
    for (auto _ : state)
    {
        if (pos + blockSize > ltc.size())
            restart();
        std::copy (ltc.begin() + (long) pos, ltc.begin() + (long) (pos + blockSize), block.begin());
        const double blockTime = (double) pos / rate;
        for (; next < starts.size() && starts[next].time <= blockTime + blockSize / rate; ++next)
            messages.add (starts[next]);
        messages.beginBlock (blockTime, 1.0 / rate);
        BlockResult result;
        if (which == 0)
            result = path.process (block.data(), block.data(), blockSize, settings, sink);
        else
        {
            sources.choose (which == 3 ? static_cast<SourceReader&> (path.ltcReader()) : messages, which == 3 ? &messages : nullptr, 0.5,
                            2.0);
            result = path.processFrom (sources, block.data(), block.data(), blockSize, settings, sink);
        }
        benchmark::DoNotOptimize (result);
        pos += blockSize;
        samples += blockSize;
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (which == 0 ? "LTC" : which == 1 ? "MTC" : which == 2 ? "Art-Net" : "LTC, Art-Net backup");
}
} // namespace

BENCHMARK (BM_EachSource)->DenseRange (0, 3)->MinTime (2.0);
