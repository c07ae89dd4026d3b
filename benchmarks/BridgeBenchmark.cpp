// Queue cost and the time from a push on the audio side to the datagram's arrival.
#include "../tests/FakeMidiOutputs.h"
#include "../tests/SetParameter.h"
#include "core/MonitorProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{
// Each push is popped at once on the same thread, so the queue holds at most one event and the
// figure leaves out contention.
void BM_QueuePushPop (benchmark::State& state)
{
    std::atomic<uint32_t> dropped { 0 };
    auto queue = std::make_unique<OutputEventQueue> (dropped);
    OutputEvent e;
    e.timecode = { 1, 2, 3, 4 };
    OutputEvent out;
    for (auto _ : state)
    {
        queue->push (e);
        benchmark::DoNotOptimize (queue->pop (out));
    }
    // A rate inverted is seconds per iteration: a million pairs in 0.02 s give 2e-8, which is 20
    // ns.
    state.counters["ns_per_push_and_pop"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PushToDatagram (benchmark::State& state)
{
    FakeMidiOutputs midi;
    auto p = std::make_unique<MonitorProcessor> (midi);
    juce::DatagramSocket receiver;
    // Port 0 has the system pick a free port, so the number to send to is known only after this
    // call.
    receiver.bindToPort (0, "127.0.0.1");
    setParameter (*p, "ART_PORT", (float) receiver.getBoundPort());
    setParameter (*p, "ART_ENABLE", 1.0f);
    juce::Thread::sleep (20);

    std::vector<double> latenciesMs;
    uint8_t buffer[64];
    int32_t frame = 0;
    for (auto _ : state)
    {
        OutputEvent e;
        e.timecode = fromFrameIndex (frame++);
        // Arrive at a random point of the bridge's idle wait, as audio blocks do.
        juce::Thread::sleep (1 + frame % 3);
        // Taken after the sleep, so the wait above is not counted; the receiver's own wake-up is.
        const auto t0 = std::chrono::steady_clock::now();
        p->outputBridge.queue.push (e);
        // A wait of over a second, or a datagram that is not the 19 bytes of an Art-Net timecode
        // packet, adds no latency, so "received" can end below the iteration count.
        if (receiver.waitUntilReady (true, 1000) == 1 && receiver.read (buffer, (int) sizeof (buffer), false) == 19)
            latenciesMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
    }

    std::sort (latenciesMs.begin(), latenciesMs.end());
    if (!latenciesMs.empty())
    {
        state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
        // With all 3000 received this is index 2970, with 29 entries above it.
        state.counters["p99_ms"] = latenciesMs[(latenciesMs.size() * 99) / 100];
        state.counters["max_ms"] = latenciesMs.back();
        state.counters["received"] = (double) latenciesMs.size();
    }
}
} // namespace

BENCHMARK (BM_QueuePushPop);
BENCHMARK (BM_PushToDatagram)->Iterations (3000)->Unit (benchmark::kMillisecond);
