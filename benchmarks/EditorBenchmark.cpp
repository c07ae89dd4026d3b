// One full paint of the 850 x 548 window in the software renderer.
#include "../tests/FakeMidiOutputs.h"
#include "editor/MonitorEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{
// The processor's state is stored by hand before the editor is built, so no LTC is decoded and no
// block is processed.
void BM_EditorPaint (benchmark::State& state)
{
    FakeMidiOutputs midi;
    midi.setDevices ({ "Loop A", "Loop B" });
    auto p = std::make_unique<MonitorProcessor> (midi, orvoltc::OutputBridge::Start::never);
    p->syncState.store (2);
    p->ltcSeen.store (true);
    p->displayFrameIndex.store (toFrameIndex ({ 10, 20, 30, 12 }));
    p->freewheelRemainingMs.store (37);
    p->hostSampleRate.store (48000.0);
    auto editor = std::make_unique<MonitorEditor> (*p);
    // A software image keeps its pixels in plain memory; the default image type may use the
    // platform's own renderer instead.
    juce::Image image (juce::Image::ARGB, 850, 548, true, juce::SoftwareImageType());

    std::vector<double> ms;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true); // the painted picture and the controls, as a repaint does
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
    }
    std::sort (ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    // A median of 5 ms, twenty times a second, is 100 ms of each second: 10 percent of a core.
    state.counters["core_share_at_20Hz_percent"] = median * 20.0 / 1000.0 * 100.0;
    // The editor was built on *p, so it goes while the processor is still alive.
    editor.reset();
}
} // namespace

BENCHMARK (BM_EditorPaint)->Iterations (400)->Unit (benchmark::kMillisecond);
