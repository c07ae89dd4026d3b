// Seeded fault soak: drives the processor and the real bridge (Art-Net over loopback
// UDP, a MIDI stand-in) with LTC full of faults, and checks the rules throughout.
//
//   orvo_soak [--seconds WALL] [--seed N] [--speed X]
//
// Runs for WALL seconds of wall-clock time at up to X times real time (default 20),
// prints its figures and exits non-zero on the first broken rule.
#include "../KernelTimestamps.h"
#include "../SetParameter.h"
#include "../TestSignals.h"
#include "core/MonitorProcessor.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "SOAK FAILED: %s\n", what.c_str());
    std::fflush (stderr);
    std::exit (1);
}

void check (bool ok, const std::string& what)
{
    if (!ok)
        fail (what);
}

long rssAnonKb()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("RssAnon:", 0) == 0)
            return std::stol (line.substr (8));
    return -1;
}

// A MIDI output that keeps no history: it counts and checks the quarter-frame order.
class CountingMidi final : public orvoltc::MidiOutputs
{
public:
    std::atomic<uint64_t> messages { 0 }, fullFrames { 0 }, quarterFrames { 0 }, orderErrors { 0 };

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        juce::Array<juce::MidiDeviceInfo> devices;
        devices.add ({ "Soak A", "soak-a" });
        devices.add ({ "Soak B", "soak-b" });
        return devices;
    }

    std::unique_ptr<orvoltc::MidiOutputPort> openDevice (const juce::String&) override { return std::make_unique<Port> (*this); }

private:
    class Port final : public orvoltc::MidiOutputPort
    {
    public:
        explicit Port (CountingMidi& o) : owner (o) {}
        void sendMessageNow (const juce::MidiMessage& m) override
        {
            ++owner.messages;
            const auto* d = m.getRawData();
            if (m.getRawDataSize() == 10 && d[0] == 0xF0)
            {
                ++owner.fullFrames;
                nextPiece = 0;
            }
            else if (m.getRawDataSize() == 2 && d[0] == 0xF1)
            {
                ++owner.quarterFrames;
                if ((d[1] >> 4) != nextPiece)
                    ++owner.orderErrors;
                nextPiece = ((d[1] >> 4) + 1) % 8;
            }
        }

    private:
        CountingMidi& owner;
        int nextPiece = 0;
    };
};

// Receives Art-Net on its own thread and checks each datagram against the last.
struct ArtNetWatcher
{
    juce::DatagramSocket socket;
    std::thread thread;
    std::atomic<bool> quit { false };
    std::atomic<uint64_t> received { 0 }, discontinuities { 0 }, malformed { 0 }, otherRate { 0 };
    std::atomic<uint32_t> receiverDrops { 0 }; // datagrams the kernel dropped for this socket's full queue
    std::atomic<bool> markerSeen { false };
    FrameRate lastRate = FrameRate::fps25;
    int32_t last = -1;

    ArtNetWatcher()
    {
        check (socket.bindToPort (0, "127.0.0.1"), "bind the UDP receiver");
        // Room for bursts while this thread is not scheduled on a loaded machine (beyond the
        // system's cap where allowed), and the kernel's count of datagrams this socket dropped,
        // so that a loss in this receiver is told apart from one in the product.
        const int fd = socket.getRawSocketHandle();
        const int bytes = 8 * 1024 * 1024;
        if (setsockopt (fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof (bytes)) != 0)
            setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes));
        const int on = 1;
        check (setsockopt (fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof (on)) == 0, "ask for the receive queue's drop count");
        thread = std::thread (
            [this, fd]
            {
                uint8_t b[64];
                while (!quit.load())
                {
                    if (socket.waitUntilReady (true, 20) != 1)
                        continue;
                    const int n = kernelstamps::receiveWithControl (fd, b, sizeof (b), 0,
                                                                    [this] (const cmsghdr& c)
                                                                    {
                                                                        if (c.cmsg_level == SOL_SOCKET && c.cmsg_type == SO_RXQ_OVFL)
                                                                        {
                                                                            uint32_t dropped = 0;
                                                                            std::memcpy (&dropped, CMSG_DATA (&c), sizeof (dropped));
                                                                            receiverDrops.store (dropped);
                                                                        }
                                                                    });
                    if (n < 0)
                        continue;
                    if (n == 1 && b[0] == 'M')
                    {
                        markerSeen.store (true); // sent after all else: it brings the final drop count
                        continue;
                    }
                    const Timecode t { b[17], b[16], b[15], b[14] };
                    const auto type = static_cast<FrameRate> (b[18]);
                    if (n != 19 || std::memcmp (b, "Art-Net\0\0\x97\0\x0e", 12) != 0 || b[18] > 3 || !isValidAt (t, type))
                    {
                        ++malformed;
                        continue;
                    }
                    // The source is always 25 fps; another rate is only right within 1.5 s of a change
                    // (a jump from 23 to 00 is what a 24 fps source plays), which the window's truth holds to.
                    if (type != FrameRate::fps25)
                        ++otherRate;
                    const int32_t idx = toFrameIndex (t, type);
                    if (last >= 0 && (type != lastRate || idx != (last + 1) % framesPerDayAt (type)))
                        ++discontinuities;
                    last = idx;
                    lastRate = type;
                    ++received;
                }
            });
    }

    ~ArtNetWatcher()
    {
        quit.store (true);
        thread.join();
    }
};

// Continuous biphase LTC with faults injected on demand.
struct FaultySource
{
    std::mt19937_64& rng;
    testsignals::BiphaseWriter writer {};
    Timecode next { 0, 0, 0, 0 };
    std::vector<float> pending;
    std::vector<int32_t> pendingIndex; // the frame each pending sample belongs to; -1 for none
    size_t readPos = 0;
    uint64_t handedOut = 0;
    std::vector<uint64_t> changes { 0 }; // samples at which the signal changed, in order
    float gain = 1.0f;
    uint64_t dropouts = 0, jumps = 0, repeats = 0, noiseBursts = 0, levelChanges = 0, speedChanges = 0;

    explicit FaultySource (std::mt19937_64& r) : rng (r) { next = fromFrameIndex ((int64_t) (rng() % framesPerDay)); }

    int uniform (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }

    void refill()
    {
        pending.erase (pending.begin(), pending.begin() + (long) readPos);
        pendingIndex.erase (pendingIndex.begin(), pendingIndex.begin() + (long) readPos);
        readPos = 0;
        const int dice = uniform (0, 999);
        if (dice < 32)
            changes.push_back (handedOut + pending.size());
        if (dice < 6)
        {
            ++dropouts; // silence from a few ms to 3 s
            pending.insert (pending.end(), (size_t) uniform (10, 144000), 0.0f);
        }
        else if (dice < 12)
        {
            ++jumps;
            next = framesAfter (next, uniform (-30, 30));
        }
        else if (dice < 18)
        {
            ++repeats;
            next = framesAfter (next, -1);
        }
        else if (dice < 22)
        {
            ++noiseBursts;
            const int n = uniform (5, 4000);
            for (int i = 0; i < n; ++i)
                pending.push_back (std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng));
        }
        else if (dice < 27)
        {
            ++levelChanges;
            gain = std::uniform_real_distribution<float> (0.1f, 1.6f) (rng);
        }
        else if (dice < 32)
        {
            // Varispeed from 0.8x to 1.26x, or back to 1x; never the exact frame length of
            // 24 or 30 fps (25 or 20 samples a cell), which another rate's source would have.
            ++speedChanges;
            const int cells[] = { 19, 21, 22, 23, 24, 24, 26, 27, 28, 29, 30 };
            writer.samplesPerCell = cells[uniform (0, 10)];
        }
        // Silence and noise end here: the signal changes again.
        if (dice < 6 || (dice >= 18 && dice < 22))
            changes.push_back (handedOut + pending.size());
        pendingIndex.resize (pending.size(), -1);
        const size_t start = pending.size();
        writer.appendFrame (pending, next);
        for (size_t i = start; i < pending.size(); ++i)
            pending[i] *= gain;
        pendingIndex.resize (pending.size(), toFrameIndex (next));
        next = nextFrame (next);
    }

    // The next sample, and the frame it belongs to (-1 for none).
    float sample (int32_t& frameIndex)
    {
        if (readPos >= pending.size())
            refill();
        ++handedOut;
        frameIndex = pendingIndex[readPos];
        return pending[readPos++];
    }
};

// Holds what the window shows while Locked (its time and its rate) against the frame played at
// that sample, once the samples 1 ms either side are known, from 1.5 s after each change of the
// signal on; a frame that begins within 1 ms before a change belongs to it.
struct WindowTruth
{
    double sampleRate = 48000.0;
    std::deque<int32_t> played; // the frame of each sample from `firstSample` on
    uint64_t firstSample = 0;
    struct Reading
    {
        uint64_t sample;
        int32_t index;
        FrameRate rate;
    };
    std::deque<Reading> waiting;
    uint64_t checked = 0, wrong = 0;

    void add (int32_t frameIndex) { played.push_back (frameIndex); }

    void judge (std::vector<uint64_t>& changes)
    {
        const auto slack = (uint64_t) (sampleRate * 0.001);
        const uint64_t known = firstSample + played.size();
        while (!waiting.empty() && waiting.front().sample + slack < known)
        {
            const auto r = waiting.front();
            waiting.pop_front();
            const auto since = std::upper_bound (changes.begin(), changes.end(), r.sample + slack);
            if (since != changes.begin() && r.sample + slack - *(since - 1) < (uint64_t) (1.5 * sampleRate) + slack)
                continue;
            ++checked;
            bool right = false;
            for (uint64_t at : { r.sample, r.sample - slack, r.sample + slack })
                right = right || (at >= firstSample && played[(size_t) (at - firstSample)] == r.index);
            if (!right || r.rate != FrameRate::fps25)
            {
                ++wrong;
                std::fprintf (stderr, "window at sample %llu shows %d at rate %d, played %d\n", (unsigned long long) r.sample, r.index,
                              (int) r.rate, r.sample >= firstSample ? played[(size_t) (r.sample - firstSample)] : -1);
            }
        }
        // Two seconds of history are enough for the readings still waiting, and of the changes
        // before them the last one.
        while (played.size() > (size_t) (2.0 * sampleRate))
        {
            played.pop_front();
            ++firstSample;
        }
        const auto keep = std::upper_bound (changes.begin(), changes.end(), firstSample);
        if (keep - changes.begin() > 1)
            changes.erase (changes.begin(), keep - 1);
    }
};
} // namespace

int main (int argc, char** argv)
{
    double wallSeconds = 60.0, speed = 20.0;
    uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--seconds")
            wallSeconds = std::atof (argv[i + 1]);
        else if (a == "--seed")
            seed = std::strtoull (argv[i + 1], nullptr, 10);
        else if (a == "--speed")
            speed = std::atof (argv[i + 1]);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::mt19937_64 rng (seed);
    CountingMidi midi;
    ArtNetWatcher artNet;
    auto processor = std::make_unique<MonitorProcessor> (midi);
    auto& p = *processor;
    auto set = [&] (const char* id, float v) { setParameter (p, id, v); };
    set ("ART_ENABLE", 1.0f);
    set ("ART_PORT", (float) artNet.socket.getBoundPort());
    set ("MTC_ENABLE", 1.0f);
    set ("MTC_PORT", 1.0f);

    constexpr double rate = 48000.0;
    p.prepareToPlay (rate, 4096);
    FaultySource source (rng);
    WindowTruth windowTruth;
    windowTruth.sampleRate = rate;
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midiBuffer;

    uint64_t samples = 0, blocks = 0, channelSwaps = 0, blockSizeChanges = 0, parameterChanges = 0;
    int blockSize = 512, ltcChannel = 0, outputMode = 2, freewheelMs = 500;
    auto previousState = SyncState::NoSignal;
    long rssAfterWarmUp = -1;
    const auto began = Clock::now();

    auto elapsedWall = [&] { return std::chrono::duration<double> (Clock::now() - began).count(); };

    while (elapsedWall() < wallSeconds)
    {
        // Faults that are not in the signal itself.
        const int dice = std::uniform_int_distribution<int> (0, 999) (rng);
        if (dice < 5)
        {
            ++blockSizeChanges;
            blockSize = std::uniform_int_distribution<int> (1, 4096) (rng);
        }
        else if (dice < 8)
        {
            ++channelSwaps;
            ltcChannel = 1 - ltcChannel;
        }
        else if (dice < 12)
        {
            ++parameterChanges;
            freewheelMs = std::uniform_int_distribution<int> (0, 2000) (rng);
            outputMode = std::uniform_int_distribution<int> (0, 2) (rng);
            set ("FW_MS", (float) freewheelMs);
            set ("OUTMODE", (float) outputMode);
        }

        buffer.setSize (2, blockSize, false, false, true);
        for (int i = 0; i < blockSize; ++i)
        {
            int32_t frameIndex = -1;
            const float x = source.sample (frameIndex);
            windowTruth.add (frameIndex);
            buffer.setSample (ltcChannel, i, x);
            buffer.setSample (1 - ltcChannel, i, x * 0.1f);
        }
        p.processBlock (buffer, midiBuffer);
        samples += (uint64_t) blockSize;
        ++blocks;

        // The rules, block by block.
        const auto state = static_cast<SyncState> (p.syncState.load());
        const int remaining = p.freewheelRemainingMs.load();
        check (state == SyncState::NoSignal || state == SyncState::Locked || state == SyncState::Freewheel, "state is one of three");
        const auto v = p.signalPath.view();
        check (v.decoder.bitsFilled >= 0 && v.decoder.bitsFilled <= 80, "bit history holds at most 80");
        check (state == SyncState::Freewheel || remaining == 0, "countdown only while freewheeling");
        check (remaining >= 0 && remaining <= 90 + freewheelMs + 1, "countdown within 90 ms + FW_MS");
        check (state != SyncState::Locked || v.decoder.locked, "locked only with a locked decoder");
        check ((state == SyncState::NoSignal) != v.generator.running, "the generator runs exactly when there is a signal or holdover");
        check (state != SyncState::Freewheel || previousState != SyncState::NoSignal || v.generatorSynced, "freewheel only after a lock");
        const int32_t display = p.displayFrameIndex.load();
        check (display >= 0 && display < framesPerDay, "display index within the day");
        if (state == SyncState::Locked)
            windowTruth.waiting.push_back ({ samples - 1, display, static_cast<FrameRate> (p.displayFrameRate.load()) });
        windowTruth.judge (source.changes);
        check (windowTruth.wrong == 0, "the window shows what was played while Locked");
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (ch, i);
                if (outputMode == 0)
                    check (y == 0.0f, "muted output is silent");
                else if (outputMode == 2)
                    check (y == 0.5f || y == -0.5f || y == 0.0f, "regenerated output is +/-0.5 or silence");
            }
        if (outputMode == 2 && state == SyncState::NoSignal)
            check (buffer.getSample (0, blockSize - 1) == 0.0f, "no regenerated output without a signal");
        previousState = state;

        // Keep to at most `speed` times real time, so the bridge is not the bottleneck.
        const double simulated = (double) samples / rate;
        const double ahead = simulated / speed - elapsedWall();
        if (ahead > 0.001)
            std::this_thread::sleep_for (std::chrono::duration<double> (ahead));

        if (rssAfterWarmUp < 0 && elapsedWall() > wallSeconds * 0.1)
            rssAfterWarmUp = rssAnonKb();
    }

    // Let the bridge drain and the last datagrams arrive.
    const auto drainStart = Clock::now();
    while (p.outputBridge.queue.waiting() > 0 && Clock::now() - drainStart < std::chrono::seconds (5))
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const uint64_t sent = p.outputBridge.artNetPacketsSent.load();
    const uint64_t dropped = p.outputBridge.droppedEvents.load();
    const long rssEnd = rssAnonKb();
    const double hours = (double) samples / rate / 3600.0;

    std::printf ("soak seed %llu: %.3f simulated hours in %.1f s, %llu blocks\n", (unsigned long long) seed, hours, elapsedWall(),
                 (unsigned long long) blocks);
    std::printf ("faults: %llu drop-outs, %llu jumps, %llu repeated frames, %llu noise bursts, %llu level changes, %llu speed changes, "
                 "%llu channel swaps, %llu block-size changes, %llu parameter changes\n",
                 (unsigned long long) source.dropouts, (unsigned long long) source.jumps, (unsigned long long) source.repeats,
                 (unsigned long long) source.noiseBursts, (unsigned long long) source.levelChanges,
                 (unsigned long long) source.speedChanges, (unsigned long long) channelSwaps, (unsigned long long) blockSizeChanges,
                 (unsigned long long) parameterChanges);
    std::printf (
        "events: %llu Art-Net sent, %llu received, %llu discontinuities, %llu MTC messages (%llu full frames, %llu quarter frames), "
        "%llu dropped, %llu malformed, %llu at another rate, %llu quarter frames out of order\n",
        (unsigned long long) sent, (unsigned long long) artNet.received.load(), (unsigned long long) artNet.discontinuities.load(),
        (unsigned long long) midi.messages.load(), (unsigned long long) midi.fullFrames.load(),
        (unsigned long long) midi.quarterFrames.load(), (unsigned long long) dropped, (unsigned long long) artNet.malformed.load(),
        (unsigned long long) artNet.otherRate.load(), (unsigned long long) midi.orderErrors.load());
    std::printf ("truth: %llu window readings while Locked held against the frame played, %llu wrong\n",
                 (unsigned long long) windowTruth.checked, (unsigned long long) windowTruth.wrong);
    std::printf ("memory: RssAnon %ld kB after warm-up, %ld kB at the end\n", rssAfterWarmUp, rssEnd);

    check (dropped == 0, "no event dropped while the bridge runs");
    // The kernel reports drops with the next datagram queued: one more, after all the rest.
    {
        juce::DatagramSocket marker;
        marker.write ("127.0.0.1", artNet.socket.getBoundPort(), "M", 1);
        const auto markerSent = Clock::now();
        while (!artNet.markerSeen.load() && Clock::now() - markerSent < std::chrono::seconds (2))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    const uint64_t receiverDrops = artNet.receiverDrops.load();
    if (receiverDrops > 0)
        std::printf ("the test's own receiver lost %llu datagrams (its receive queue overflowed; not the product)\n",
                     (unsigned long long) receiverDrops);
    check (artNet.received.load() + artNet.malformed.load() + receiverDrops == sent,
           "datagrams received (or dropped by the test's own receiver) equal artNetPacketsSent");
    check (artNet.malformed.load() == 0, "every datagram is a well-formed ArtTimeCode");
    check (artNet.discontinuities.load() <= midi.fullFrames.load(), "Art-Net is consecutive except across a restart");
    check (midi.orderErrors.load() == 0, "quarter frames come in piece order 0-7 between full frames");
    check (sent > 0 && midi.quarterFrames.load() > 0, "both routes carried timecode");
    check (rssEnd - rssAfterWarmUp < 2048, "memory does not grow");
    std::printf ("soak passed\n");
    processor.reset();
    return 0;
}
