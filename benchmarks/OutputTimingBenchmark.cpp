// When Art-Net packets arrive, against the ideal frame grid: a simulated audio device
// calls processBlock with callback jitter (up to 20 % of a block late, at random) at
// several block sizes and rates; the real bridge thread sends to a receiver on loopback
// that notes each arrival. Figures, not pass/fail: the spread of arrivals around a line
// fitted through all of them (median, p99, max), split into the spread of the due times
// the block clock gave and of the sending against them; the simulated device's own
// wake-up delay; the offset of each packet from its frame's start at the source (signed
// median, and p99 either way); and the latency from a frame's end in the input to its
// packet (the lock). The wake
// floor beside it is how exactly this machine wakes a thread at all.
#include "../tests/FakeMidiOutputs.h"
#include "../tests/KernelTimestamps.h"
#include "../tests/LineSpread.h"
#include "../tests/LtcPeer.h"
#include "../tests/SetParameter.h"
#include "bridge/EventScheduling.h"
#include "core/MonitorProcessor.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <time.h>

namespace
{
void BM_OutputTiming (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const double sampleRate = (double) state.range (1);
    for (auto _ : state)
    {
        juce::DatagramSocket receiver;
        receiver.bindToPort (0, "127.0.0.1");
        // Each arrival as the kernel stamped it (the receiver's own wake-up is not the
        // sender's timing), and when the receiver saw it on the steady clock (for the latency).
        std::vector<double> arrivals, seenAt;
        kernelstamps::enable (receiver.getRawSocketHandle());
        std::atomic<bool> quit { false };
        std::thread listener (
            [&]
            {
                uint8_t buffer[64];
                double stamp = 0.0;
                while (!quit.load())
                    if (receiver.waitUntilReady (true, 20) == 1 &&
                        kernelstamps::receive (receiver.getRawSocketHandle(), buffer, sizeof (buffer), stamp) > 0)
                    {
                        seenAt.push_back (steadySeconds());
                        arrivals.push_back (stamp > 0.0 ? stamp : seenAt.back());
                    }
            });

        FakeMidiOutputs midi;
        auto p = std::make_unique<MonitorProcessor> (midi);
        setParameter (*p, "ART_ENABLE", 1.0f);
        setParameter (*p, "ART_PORT", (float) receiver.getBoundPort());
        p->prepareToPlay (sampleRate, blockSize);

        // The device runs for two seconds (silence) before the LTC starts, as it does in the
        // app: the block clock has its line by the time a source plays.
        const auto leadIn = (size_t) (2.0 * sampleRate);
        auto ltc = std::vector<float> (leadIn, 0.0f);
        const auto frames = peer::Encoder (sampleRate, { 10, 0, 0, 0 }).frames (25 * 20);
        ltc.insert (ltc.end(), frames.begin(), frames.end());
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer mb;
        std::mt19937 random (3);
        const double block = blockSize / sampleRate;
        std::uniform_real_distribution<double> lateness (0.0, 0.2 * block);
        // An audio device calls back on a real-time thread where the system allows one (as
        // JACK does): so does the simulated device, at JACK's usual priority, above the bridge.
        sched_param normal {}, realtime {};
        int normalPolicy = SCHED_OTHER;
        pthread_getschedparam (pthread_self(), &normalPolicy, &normal);
        realtime.sched_priority = 10;
        const bool deviceRealtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &realtime) == 0;
        // The bridge thread's own CPU time, to the nanosecond.
        const auto bridgeCpuSeconds = [&p]
        {
            clockid_t clock {};
            timespec t {};
            if (pthread_getcpuclockid ((pthread_t) p->outputBridge.getThreadId(), &clock) != 0 || clock_gettime (clock, &t) != 0)
                return 0.0;
            return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
        };
        const double start = steadySeconds() + 0.05;
        const double bridgeCpuAtStart = bridgeCpuSeconds();
        // Each block's due time for its first sample as the processor set it, and how late
        // the simulated device itself woke (the machine's own wake-up delay).
        std::vector<double> blockDue, blockStep, deviceLate;
        for (size_t b = 0; (b + 1) * (size_t) blockSize <= ltc.size(); ++b)
        {
            // The device delivers block b once its last sample has been captured.
            const double callback = start + (double) (b + 1) * block + lateness (random);
            std::this_thread::sleep_until (std::chrono::steady_clock::time_point (
                std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (callback))));
            deviceLate.push_back (steadySeconds() - callback);
            buffer.copyFrom (0, 0, ltc.data() + b * (size_t) blockSize, blockSize);
            buffer.clear (1, 0, blockSize);
            p->processBlock (buffer, mb);
            blockStep.push_back (p->blockClock.secondsPerSample);
            blockDue.push_back (p->blockClock.origin - blockSize * blockStep.back());
        }
        pthread_setschedparam (pthread_self(), normalPolicy, &normal);
        const double bridgeCpuRunning = bridgeCpuSeconds() - bridgeCpuAtStart;
        const double runningSeconds = steadySeconds() - start;
        // Then no blocks come (the device stopped): the bridge only looks now and then.
        const double idleFrom = bridgeCpuSeconds();
        std::this_thread::sleep_for (std::chrono::milliseconds (1000));
        const double bridgeCpuIdle = bridgeCpuSeconds() - idleFrom;
        quit.store (true);
        listener.join();
        p.reset();

        // The spread of arrivals around a line through them against their frame number.
        const auto n = arrivals.size();
        const auto residualMs = linespread::aroundLine (arrivals);
        // The first packet is the frame after the third decoded one, whose end is three frames in.
        const double firstFrameEnd = start + (double) leadIn / sampleRate + 3.0 / 25.0;

        // Split the spread: the due times the block clock gave (around their own line), and
        // how late each packet left against its due time (around the median lateness).
        // The first packet's sample is about four frames after the lead-in; an error there
        // is a constant and leaves both spreads alone.
        std::vector<double> dues, late, fromSource;
        const double samplesPerFrame = sampleRate / 25.0;
        for (size_t i = 0; i < n; ++i)
        {
            const auto sample = (size_t) ((double) leadIn + (4.0 + (double) i) * samplesPerFrame);
            const auto b = std::min (sample / (size_t) blockSize, blockDue.size() - 1);
            dues.push_back (blockDue[b] + (double) (sample - b * (size_t) blockSize) * blockStep[b]);
            late.push_back (arrivals[i] - dues.back());
            // Where the frame began at the source: the device's own clock at that sample.
            fromSource.push_back ((arrivals[i] - (start + (double) sample / sampleRate)) * 1000.0);
        }
        std::sort (fromSource.begin(), fromSource.end());
        std::vector<double> fromSourceOff;
        for (double d : fromSource)
            fromSourceOff.push_back (std::abs (d));
        std::sort (fromSourceOff.begin(), fromSourceOff.end());
        std::sort (deviceLate.begin(), deviceLate.end());
        for (auto& d : deviceLate)
            d *= 1000.0;

        state.counters["due_p99_ms"] = linespread::share (linespread::aroundLine (dues), 0.99);
        state.counters["send_p99_ms"] = linespread::share (linespread::aroundMedian (late), 0.99);
        state.counters["device_wake_p99_ms"] = linespread::share (deviceLate, 0.99);
        state.counters["device_realtime"] = deviceRealtime ? 1.0 : 0.0;
        state.counters["packets"] = (double) n;
        state.counters["frame_ms"] = n > 1 ? (arrivals.back() - arrivals.front()) / (double) (n - 1) * 1000.0 : -1;
        state.counters["spread_median_ms"] = linespread::share (residualMs, 0.5);
        state.counters["spread_p99_ms"] = linespread::share (residualMs, 0.99);
        state.counters["spread_max_ms"] = linespread::share (residualMs, 1.0);
        state.counters["latency_ms"] = n ? (seenAt.front() - firstFrameEnd) * 1000.0 : -1;
        state.counters["from_source_median_ms"] = fromSource.empty() ? -1.0 : fromSource[fromSource.size() / 2];
        state.counters["from_source_off_p99_ms"] = linespread::share (fromSourceOff, 0.99);
        state.counters["bridge_cpu_percent"] = bridgeCpuRunning / runningSeconds * 100.0;
        state.counters["bridge_idle_cpu_percent"] = bridgeCpuIdle / 1.0 * 100.0;
    }
}

// The machine's own floor for the figures above: how late a thread at the bridge's
// scheduling wakes for a time it sleeps until, with nothing else of the app running.
// No sender can leave more exactly than it is woken.
void BM_WakeFloor (benchmark::State& state)
{
    const auto period = std::chrono::milliseconds (state.range (0));
    for (auto _ : state)
    {
        std::vector<double> lateMs;
        std::thread sleeper (
            [&]
            {
                sched_param lowest {};
                lowest.sched_priority = 1;
                state.counters["realtime"] = pthread_setschedparam (pthread_self(), SCHED_RR, &lowest) == 0 ? 1.0 : 0.0;
                auto due = std::chrono::steady_clock::now();
                for (int i = 0; i < 20000 / (int) period.count(); ++i)
                {
                    due += period;
                    std::this_thread::sleep_until (due);
                    lateMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - due).count());
                }
            });
        sleeper.join();
        std::sort (lateMs.begin(), lateMs.end());
        state.counters["late_median_ms"] = linespread::share (lateMs, 0.5);
        state.counters["late_p99_ms"] = linespread::share (lateMs, 0.99);
        state.counters["late_max_ms"] = linespread::share (lateMs, 1.0);
    }
}
} // namespace

BENCHMARK (BM_WakeFloor)->Arg (10)->Arg (40)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OutputTiming)->ArgsProduct ({ { 64, 256, 1024, 2048 }, { 44100, 48000 } })->Iterations (1)->Unit (benchmark::kMillisecond);
