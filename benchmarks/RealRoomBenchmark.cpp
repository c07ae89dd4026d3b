// LTC as it arrives in real rooms (quiet, band-limited, hummy, noisy, lossy), read by the
// signal path and, on the same samples, by libltc's decoder: frames read right and wrong
// frames sent while Locked, by case. Figures, not pass/fail:
// build/benchmarks/signal_benchmarks --benchmark_filter=RealRoom
#include "../tests/Degrade.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double seconds = 40.0;

void BM_RealRoom (benchmark::State& state)
{
    const auto cases = degrade::realRoomCases();
    const auto& c = cases[(size_t) state.range (0)];
    state.SetLabel (c.name);
    const auto show = degrade::cleanShow (c.rate, seconds);
    auto samples = show.samples;
    if (!c.apply (samples, show.sampleRate))
    {
        state.SkipWithError ("sox or lame is missing");
        return;
    }
    degrade::Score score;
    for (auto _ : state)
        score = degrade::score (show, samples);
    state.counters["played"] = score.played;
    state.counters["ours"] = score.ours;
    state.counters["libltc"] = score.theirs;
    state.counters["wrong"] = score.wrong;
    for (double t : score.wrongAt)
        std::fprintf (stderr, "%s: wrong at %.4f s (LTC ends at %.4f s)\n", c.name, t, (double) show.frames.back().end / show.sampleRate);
}

// Inputs without LTC: Art-Net packets sent while Locked (none is right).
void BM_RealRoomNoLtc (benchmark::State& state)
{
    const char* names[] = { "silence", "white noise 0.3", "pink noise 0.01", "50 Hz hum 0.5", "hum and noise -60 dBFS" };
    state.SetLabel (names[state.range (0)]);
    const auto show = degrade::cleanShow (FrameRate::fps25, seconds);
    std::vector<float> samples (show.samples.size(), 0.0f);
    switch (state.range (0))
    {
        case 1:
            degrade::addWhiteNoise (samples, 0.3, 5);
            break;
        case 2:
            degrade::addPinkNoise (samples, 0.01, 5);
            break;
        case 3:
            degrade::addHum (samples, show.sampleRate, 50.0, 0.5);
            break;
        case 4:
            degrade::addHum (samples, show.sampleRate, 60.0, 0.0005);
            degrade::addWhiteNoise (samples, 0.0005, 6);
            break;
        default:
            break;
    }
    degrade::Score score;
    for (auto _ : state)
        score = degrade::score (show, samples, false);
    state.counters["locked_packets"] = score.lockedAtAll;
}
} // namespace

BENCHMARK (BM_RealRoom)->DenseRange (0, (int) degrade::realRoomCases().size() - 1)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RealRoomNoLtc)->DenseRange (0, 4)->Iterations (1)->Unit (benchmark::kMillisecond);
