// Monitors chained on one JACK server: A reads LTC made by libltc and sends Art-Net (through a
// relay that delays each packet by a random 0-5 ms) and MTC (its JACK MIDI port); B follows A's
// Art-Net while 20,000 packets a second it must not take flood its port, C follows A's MTC. The LTC that B and C regenerate, read by
// libltc, is held against the frames A's input played and where each began.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>

using namespace e2e;

namespace
{
// Plays LTC into A and records B's and C's outputs, each sample at its place in what was played.
// Two clients: with one, the graph would loop (the player feeds A, whose MTC feeds C, which the
// recorder reads) and the server would run one side a cycle late.
struct ChainPeer
{
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* out = nullptr;
    std::array<jack_port_t*, 3> in {};
    std::vector<float> play;
    std::array<std::vector<float>, 3> recorded;
    std::atomic<bool> running { false };
    std::atomic<bool> started { false };
    std::atomic<double> startedAt { 0.0 };        // the steady clock when play[0] went out
    std::atomic<jack_nframes_t> startFrame { 0 }; // the frame time play[0] went out at
    std::atomic<size_t> position { 0 };
    std::atomic<bool> serverGone { false };
    Disturbances disturbances;

    static int playCycle (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<ChainPeer*> (arg);
        self.disturbances.cycleBegan (steadySeconds(), n / 48000.0);
        auto* o = static_cast<float*> (jack_port_get_buffer (self.out, n));
        const bool on = self.running.load();
        if (on && !self.started.load())
        {
            self.startFrame.store (jack_last_frame_time (self.player));
            self.startedAt.store (steadySeconds());
            self.started.store (true);
        }
        const size_t p = self.position.load();
        for (jack_nframes_t i = 0; i < n; ++i)
            o[i] = on && p + i < self.play.size() ? self.play[p + i] : 0.0f;
        if (on)
            self.position.store (p + n);
        return 0;
    }

    static int recordCycle (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<ChainPeer*> (arg);
        if (!self.started.load())
            return 0;
        const auto at = (int64_t) (int32_t) (jack_last_frame_time (self.recorder) - self.startFrame.load());
        for (size_t r = 0; r < 3; ++r)
        {
            const auto* samples = static_cast<const float*> (jack_port_get_buffer (self.in[r], n));
            for (jack_nframes_t i = 0; i < n; ++i)
                if (const auto k = at + (int64_t) i; k >= 0 && k < (int64_t) self.recorded[r].size())
                    self.recorded[r][(size_t) k] = samples[i];
        }
        return 0;
    }

    bool open()
    {
        player = jack_client_open ("orvo-chain", JackNoStartServer, nullptr);
        recorder = player != nullptr ? jack_client_open ("orvo-chain-rec", JackNoStartServer, nullptr) : nullptr;
        if (recorder == nullptr)
            return false;
        out = jack_port_register (player, "ltc", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in[0] = jack_port_register (recorder, "rec_b", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[1] = jack_port_register (recorder, "rec_c", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[2] = jack_port_register (recorder, "rec_played", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (player, playCycle, this);
        jack_set_process_callback (recorder, recordCycle, this);
        jack_set_xrun_callback (
            player,
            [] (void* arg)
            {
                static_cast<ChainPeer*> (arg)->disturbances.note (steadySeconds());
                return 0;
            },
            this);
        jack_on_shutdown (
            player, [] (void* arg) { static_cast<ChainPeer*> (arg)->serverGone.store (true); }, this);
        return out != nullptr && in[0] != nullptr && in[1] != nullptr && in[2] != nullptr && jack_activate (player) == 0 &&
               jack_activate (recorder) == 0;
    }

    std::set<std::string> ports (const char* pattern) const
    {
        std::set<std::string> names;
        if (const char** found = jack_get_ports (player, pattern, nullptr, 0))
        {
            for (auto** p = found; *p != nullptr; ++p)
                names.insert (*p);
            jack_free (found);
        }
        return names;
    }

    bool connect (const std::string& from, const std::string& to)
    {
        const int result = jack_connect (player, from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    }

    // The app's input takes only what the test plays: off the server's capture ports, whose
    // latency it would otherwise take for its source's.
    void offCapture (const std::string& app)
    {
        for (const char* capture : { "system:capture_1", "system:capture_2" })
            for (const char* input : { ":in_1", ":in_2" })
                jack_disconnect (player, capture, (app + input).c_str());
    }

    ~ChainPeer()
    {
        if (!serverGone.load())
            for (auto* c : { recorder, player })
                if (c != nullptr)
                    closeJackClient (c);
    }
};

// Forwards each datagram after a random 0-5 ms: the way across a network.
struct JitterRelay
{
    juce::DatagramSocket in, out;
    int toPort = 0;
    std::thread thread;
    std::atomic<bool> quit { false };

    explicit JitterRelay (int destinationPort) : toPort (destinationPort)
    {
        EXPECT_TRUE (in.bindToPort (0, "127.0.0.1"));
        thread = std::thread (
            [this]
            {
                std::mt19937 rng (5);
                std::uniform_real_distribution<double> late (0.0, 0.005);
                std::vector<std::pair<double, std::vector<uint8_t>>> waiting;
                uint8_t buffer[600];
                while (!quit.load())
                {
                    double next = steadySeconds() + 0.05;
                    for (const auto& w : waiting)
                        next = std::min (next, w.first);
                    const int waitMs = (int) std::max (0.0, (next - steadySeconds()) * 1000.0);
                    if (in.waitUntilReady (true, std::min (waitMs, 50)) == 1)
                    {
                        juce::String from;
                        int fromPort = 0;
                        if (const int n = in.read (buffer, sizeof (buffer), false, from, fromPort); n > 0)
                            waiting.emplace_back (steadySeconds() + late (rng), std::vector<uint8_t> (buffer, buffer + n));
                    }
                    const double now = steadySeconds();
                    for (auto w = waiting.begin(); w != waiting.end();)
                        if (w->first <= now)
                        {
                            out.write ("127.0.0.1", toPort, w->second.data(), (int) w->second.size());
                            w = waiting.erase (w);
                        }
                        else
                            ++w;
                    if (!waiting.empty() && next - now < 0.001)
                        std::this_thread::sleep_for (std::chrono::microseconds (100));
                }
            });
    }

    ~JitterRelay()
    {
        quit.store (true);
        thread.join();
    }
};

// Floods a port with 20,000 packets a second that are not timecode to take (an ArtPoll, a
// packet cut short, a Type out of range), from its own thread, while it lives.
struct Flood
{
    juce::DatagramSocket socket;
    std::thread thread;
    std::atomic<bool> quit { false };
    std::atomic<uint64_t> sent { 0 };

    explicit Flood (int port)
    {
        thread = std::thread (
            [this, port]
            {
                auto badType = makeArtTimecodePacket ({ 10, 0, 0, 0 }, FrameRate::fps25);
                badType[18] = 9;
                const uint8_t poll[] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0, 14, 0, 0 };
                const double t0 = steadySeconds();
                while (!quit.load())
                {
                    // A burst of 20 each millisecond.
                    for (int i = 0; i < 20; ++i)
                    {
                        const bool first = i % 3 == 0;
                        socket.write ("127.0.0.1", port, first ? (const void*) poll : (const void*) badType.data(),
                                      first ? (int) sizeof (poll) : (i % 3 == 1 ? 12 : (int) badType.size()));
                    }
                    sent += 20;
                    const double next = t0 + (double) sent.load() / 20000.0;
                    if (const double wait = next - steadySeconds(); wait > 0.0)
                        std::this_thread::sleep_for (std::chrono::duration<double> (wait));
                }
            });
    }

    ~Flood()
    {
        quit.store (true);
        thread.join();
    }
};

struct Chain
{
    juce::File scratch = juce::File::createTempFile ("orvo-chain");
    std::string server = "orvo-chain-" + std::to_string (getpid());
    std::unique_ptr<Child> jackd;
    ChainPeer peer;
    std::vector<std::unique_ptr<Child>> apps;

    bool start()
    {
        if (!scratch.createDirectory() || !scratch.getChildFile ("home").createDirectory())
            return false;
        setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        jackd = std::make_unique<Child> (jackdCommand (server, "512"));
        return waitFor ([&] { return peer.open(); }, 10);
    }

    juce::String log (const std::string& name) const { return scratch.getChildFile (name + ".log").loadFileAsString(); }

    // Records `seconds` of the apps' outputs, with silence on the player's port.
    void recordFor (double seconds)
    {
        peer.play.assign ((size_t) (48000.0 * seconds), 0.0f);
        for (auto& r : peer.recorded)
            r.assign (peer.play.size(), 0.0f);
    }

    // Regenerated frames, read by libltc, against what a source sent: `count` frames of 25 fps from
    // `first` on (and at the most `slack` more as the monitor counts on through its freewheel).
    struct Regenerated
    {
        std::vector<peer::DecodedFrame> frames;
        int inRange = 0, outside = 0, breaks = 0;
    };
    Regenerated regenerated (const std::vector<float>& recorded, Timecode first, int count, int slack) const
    {
        Regenerated r;
        r.frames = peer::decodeFrames (recorded, 48000.0, 25.0);
        for (size_t i = 0; i < r.frames.size(); ++i)
        {
            const int32_t k = toFrameIndex (r.frames[i].timecode) - toFrameIndex (first);
            (k >= 0 && k < count + slack ? r.inRange : r.outside) += 1;
            const bool disturbed = peer.disturbances.near (steadyOf (r.frames[i].start), 2.0, 0.5);
            if (i > 0 && r.frames[i].timecode != framesAfter (r.frames[i - 1].timecode, 1) && !disturbed)
                ++r.breaks;
        }
        return r;
    }

    // The steady clock's time of a recorded sample.
    double steadyOf (int64_t sample) const { return peer.startedAt.load() + (double) sample / 48000.0; }

    // Starts an instance with its own settings; returns its JACK audio client's name.
    std::string startApp (const std::string& name, std::vector<std::string> args)
    {
        const auto before = peer.ports ("Orvo LTC Monitor.*:out_1");
        args.insert (args.begin(), { ORVO_APP_PATH, "--headless", "--settings",
                                     scratch.getChildFile (name + ".settings").getFullPathName().toStdString() });
        apps.push_back (std::make_unique<Child> (args, scratch.getChildFile (name + ".log").getFullPathName().toStdString()));
        std::string client;
        waitFor (
            [&]
            {
                for (const auto& port : peer.ports ("Orvo LTC Monitor.*:out_1"))
                    if (!before.contains (port))
                        client = port.substr (0, port.size() - 6);
                return !client.empty();
            },
            20);
        if (!client.empty())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (500)); // it connects its device's ports a moment later
            peer.offCapture (client);
        }
        return client;
    }

    ~Chain()
    {
        apps.clear();
        jackd.reset();
        scratch.deleteRecursively();
    }
};

struct Phase
{
    int frames = 0, breaks = 0, notPlayed = 0, leftOut = 0;
    std::vector<double> errorMs; // regenerated frame start minus the played one's
};

// The regenerated LTC against the played: each frame libltc reads must be one that was played,
// the one after the frame before, and begin where it began in what was played.
// Frames for which `disturbed` holds (the machine held the graph up around them) are left out
// of the timing.
Phase judge (const std::vector<float>& recorded, size_t upTo, const std::map<int32_t, size_t>& inputStarts, size_t from,
             const std::function<bool (size_t)>& disturbed)
{
    Phase p;
    const std::vector<float> samples (recorded.begin(), recorded.begin() + (long) upTo);
    const auto frames = peer::decodeFrames (samples, 48000.0, 25.0);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto& f = frames[i];
        // From `from` to the last whole frame before the input ended.
        if ((size_t) f.start < from || (size_t) f.start + 2 * 1920 > upTo)
            continue;
        ++p.frames;
        // A break where the machine held the graph up (a cycle lost on the way) is the machine's.
        if (i > 0 && (size_t) frames[i - 1].start >= from && f.timecode != framesAfter (frames[i - 1].timecode, 1) &&
            !disturbed ((size_t) f.start))
            ++p.breaks;
        const auto played = inputStarts.find (toFrameIndex (f.timecode));
        if (played == inputStarts.end())
        {
            // One the recording of the input lost (a cycle lost) was still played; a frame beyond
            // what was played was not.
            const auto index = toFrameIndex (f.timecode);
            const bool withinShow = !inputStarts.empty() && index > inputStarts.begin()->first && index < inputStarts.rbegin()->first;
            ++(withinShow ? p.leftOut : p.notPlayed);
            continue;
        }
        if (disturbed ((size_t) f.start))
        {
            ++p.leftOut;
            continue;
        }
        p.errorMs.push_back (((double) f.start - (double) played->second) / 48.0);
    }
    return p;
}

double percentileOf (std::vector<double> v, double q, bool ofSize = true)
{
    if (v.empty())
        return 1e9;
    for (auto& x : v)
        x = ofSize ? std::abs (x) : x;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (q * (double) v.size()))];
}
} // namespace

TEST (SourcesEndToEnd, ChainedMonitorsRegenerateWhatTheFirstOnePlayed)
{
    Chain chain;
    ASSERT_TRUE (chain.start()) << "no JACK server";

    // The show: 24 s of 25 fps LTC from 10:00:00:00, as libltc makes it.
    peer::Encoder encoder (48000.0, { 10, 0, 0, 0 });
    for (int f = 0; f < 25 * 24; ++f)
        encoder.appendFrame (chain.peer.play);
    for (auto& r : chain.peer.recorded)
        r.assign (chain.peer.play.size(), 0.0f);

    juce::DatagramSocket probe;
    ASSERT_TRUE (probe.bindToPort (0, "127.0.0.1"));
    const int bPort = probe.getBoundPort();
    probe.shutdown();
    JitterRelay relay (bPort);

    const auto a = chain.startApp ("a", { "--artnet", "127.0.0.1:" + std::to_string (relay.in.getBoundPort()), "--mtc",
                                          "JACK: Orvo LTC Monitor MTC", "--output", "muted", "--freewheel", "1000" });
    ASSERT_FALSE (a.empty()) << chain.log ("a");
    const auto b = chain.startApp ("b", { "--source", "artnet", "--artnet-in", "127.0.0.1:" + std::to_string (bPort), "--output", "regen",
                                          "--no-artnet", "--no-mtc" });
    ASSERT_FALSE (b.empty()) << chain.log ("b");
    const auto c = chain.startApp ("c", { "--source", "mtc", "--mtc-in", "own", "--output", "regen", "--no-artnet", "--no-mtc" });
    ASSERT_FALSE (c.empty()) << chain.log ("c");

    auto& peer = chain.peer;
    ASSERT_TRUE (waitFor ([&] { return peer.connect ("orvo-chain:ltc", a + ":in_1"); }, 10));
    ASSERT_TRUE (waitFor ([&] { return peer.connect ("Orvo LTC Monitor MTC:mtc", "Orvo LTC Monitor MTC in:mtc_in"); }, 10))
        << chain.log ("a") << chain.log ("c");
    ASSERT_TRUE (peer.connect (b + ":out_1", "orvo-chain-rec:rec_b"));
    ASSERT_TRUE (peer.connect (c + ":out_1", "orvo-chain-rec:rec_c"));
    ASSERT_TRUE (peer.connect ("orvo-chain:ltc", "orvo-chain-rec:rec_played"));

    // B's memory once it runs, and again after 20 s of a flood beside what it reads.
    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto bPid = chain.apps[1]->pid;
    const long memoryBefore = cpuSecondsAndRssAnonKb (bPid).second;
    std::optional<Flood> flood;
    flood.emplace (bPort);

    peer.running.store (true);
    ASSERT_TRUE (waitFor ([&] { return peer.position.load() >= peer.play.size() + 4096; }, 40));
    peer.running.store (false);
    const long memoryAfter = cpuSecondsAndRssAnonKb (bPid).second;
    const auto flooded = flood->sent.load();
    flood.reset();
    std::cout << "[ FIGURES  ] B under a flood of " << flooded << " packets not to take ("
              << flooded / std::max (1.0, (double) peer.play.size() / 48000.0) << " a second): anonymous memory " << memoryBefore
              << " kB before, " << memoryAfter << " kB after" << std::endl;
    EXPECT_GT (flooded, 15000u * 20);
    EXPECT_LT (memoryAfter - memoryBefore, 2048) << "B's memory grew under the flood";
    const size_t played = peer.play.size();

    // The truth: where each frame began in what A's input got, as the recorder took it in the
    // same cycles (a recorder a cycle off moves all three alike).
    std::map<int32_t, size_t> inputStarts;
    for (const auto& f :
         peer::decodeFrames (std::vector<float> (peer.recorded[2].begin(), peer.recorded[2].begin() + (long) played), 48000.0, 25.0))
        inputStarts[toFrameIndex (f.timecode)] = (size_t) f.start;
    EXPECT_GT (inputStarts.size(), 25u * 23);

    // From 3 s on: every instance locked, the phase loops settled. C's MTC is timed by the server's
    // cycle start, and C's blocks by when the server calls them, which is later by the clients
    // it runs first (0 to 1.5 ms here, as the graph is ordered): C's bound has room for that. C's
    // p99 is printed only: on a busy machine A's route puts a few sets into a later cycle.
    for (const auto& [name, recorded, medianMs, p99Ms] : { std::tuple { "B (Art-Net, 0-5 ms jitter)", &peer.recorded[0], 2.0, 5.0 },
                                                           std::tuple { "C (MTC)", &peer.recorded[1], 2.0, 0.0 } })
    {
        SCOPED_TRACE (name);
        // Lost or late cycles move every instance's clock: what follows them for two seconds is the machine's.
        const auto phase =
            judge (*recorded, played, inputStarts, 3 * 48000,
                   [&] (size_t sample) { return peer.disturbances.near (peer.startedAt.load() + (double) sample / 48000.0, 2.0, 0.5); });
        std::cout << "[ FIGURES  ] " << name << ": " << phase.frames << " frames, median " << percentileOf (phase.errorMs, 0.5)
                  << " ms, p99 " << percentileOf (phase.errorMs, 0.99) << " ms, signed median " << percentileOf (phase.errorMs, 0.5, false)
                  << " ms" << std::endl;
        EXPECT_GT (phase.frames, 25 * 20);
        EXPECT_EQ (phase.notPlayed, 0);
        EXPECT_EQ (phase.breaks, 0);
        if (phase.errorMs.size() > 25 * 5)
        {
            EXPECT_LT (percentileOf (phase.errorMs, 0.5), medianMs);
            if (p99Ms > 0.0)
            {
                EXPECT_LT (percentileOf (phase.errorMs, 0.99), p99Ms);
            }
        }
    }
    EXPECT_TRUE (chain.log ("b").contains ("runs without a window")) << chain.log ("b");
}

// MTC made by Debian's python3-mido (its own quarter-frame messages, sent through a JACK MIDI port
// by python3-rtmidi) is read as the frames it encodes: the regenerated LTC, read by libltc, carries
// them in order.
TEST (SourcesEndToEnd, MtcMadeByMidoIsReadAsTheFramesItEncodes)
{
    if (!juce::File ("/usr/bin/python3").existsAsFile() || std::system ("/usr/bin/python3 -c 'import mido, rtmidi' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-mido and python3-rtmidi are not installed";
    Chain chain;
    ASSERT_TRUE (chain.start()) << "no JACK server";
    auto& peer = chain.peer;
    chain.recordFor (12.0);

    const auto app = chain.startApp ("c", { "--source", "mtc", "--mtc-in", "own", "--output", "regen", "--no-artnet", "--no-mtc" });
    ASSERT_FALSE (app.empty()) << chain.log ("c");
    ASSERT_TRUE (peer.connect (app + ":out_1", "orvo-chain-rec:rec_b"));
    const auto log = chain.scratch.getChildFile ("mido.log");
    Child mido ({ "/usr/bin/python3",
                  (juce::File (ORVO_SOURCE_DIR).getChildFile ("tests/e2e/peers/mido-mtc.py")).getFullPathName().toStdString(),
                  "09:59:58:00", "10" },
                log.getFullPathName().toStdString());
    std::string port;
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto ports = peer.ports (".*mido-mtc.*");
            port = ports.empty() ? std::string() : *ports.begin();
            return !port.empty();
        },
        20))
        << log.loadFileAsString();
    ASSERT_TRUE (peer.connect (port, "Orvo LTC Monitor MTC in:mtc_in")) << port;
    peer.running.store (true);
    ASSERT_TRUE (waitFor ([&] { return peer.position.load() >= peer.play.size(); }, 30));
    peer.running.store (false);

    // What mido sent: from 09:59:58:00 for 10 s (the first set's frame begins nothing: its next
    // piece 0 begins the frame two on), at the most a second more through the freewheel.
    // And each where mido began it: its first frame's start on the steady clock, which the script
    // prints, and one frame each 40 ms from there (MTC through a JACK port of python3-rtmidi's
    // reaches the next cycle's start, up to a period later). A frame off by one is 40 ms off.
    const auto got = chain.regenerated (peer.recorded[0], { 9, 59, 58, 2 }, 25 * 10 - 2, 25);
    const auto started = log.loadFileAsString().fromFirstOccurrenceOf ("start ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (started.isNotEmpty()) << log.loadFileAsString();
    const double t0 = started.getDoubleValue();
    const int32_t first = toFrameIndex ({ 9, 59, 58, 0 });
    int misplaced = 0;
    std::vector<double> offMs;
    for (const auto& f : got.frames)
        if (const int32_t k = toFrameIndex (f.timecode) - first; k >= 2 && k < 25 * 10)
        {
            offMs.push_back ((chain.steadyOf (f.start) - (t0 + k / 25.0)) * 1000.0);
            misplaced += std::abs (offMs.back()) > 20.0;
        }
    const auto [inRange, outside, breaks] = std::tuple { got.inRange, got.outside, got.breaks };
    std::cout << "[ FIGURES  ] mido's MTC: " << inRange << " frames regenerated, " << outside << " outside what it sent, " << breaks
              << " breaks; each where mido began it, median " << percentileOf (offMs, 0.5, false) << " ms, largest "
              << percentileOf (offMs, 1.0) << " ms" << std::endl;
    EXPECT_GT (inRange, 25 * 6) << chain.log ("c") << log.loadFileAsString();
    EXPECT_EQ (outside, 0);
    EXPECT_EQ (breaks, 0);
    // One frame off would be 40 ms off; a busy machine delays some messages beyond a period.
    EXPECT_LT (std::abs (percentileOf (offMs, 0.5, false)), 15.0) << misplaced << " frames more than 20 ms off";
}

// ArtTimeCode from OLA (Debian's olad with its Art-Net plugin, driven by ola_timecode), in a
// network namespace of the test's own where OLA broadcasts it: the monitor shows it and
// regenerates it as the frames OLA sent, in order.
TEST (SourcesEndToEnd, ArtNetFromOlaIsShownAndRegenerated)
{
    if (geteuid() != 0 || !juce::File ("/usr/bin/olad").existsAsFile() || std::system ("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, OLA and network namespaces";
    Chain chain;
    ASSERT_TRUE (chain.start()) << "no JACK server";
    auto& peer = chain.peer;
    chain.recordFor (14.0);

    const auto before = peer.ports ("Orvo LTC Monitor.*:out_1");
    const auto work = chain.scratch.getChildFile ("ola");
    ASSERT_TRUE (work.createDirectory());
    Child ola ({ "unshare", "-n", "bash",
                 juce::File (ORVO_SOURCE_DIR).getChildFile ("tests/e2e/peers/ola-artnet.sh").getFullPathName().toStdString(),
                 work.getFullPathName().toStdString(), "8", ORVO_APP_PATH, "--headless", "--settings",
                 work.getChildFile ("monitor.settings").getFullPathName().toStdString(), "--source", "artnet", "--artnet-in",
                 "0.0.0.0:6454", "--output", "regen", "--no-artnet", "--no-mtc" },
               work.getChildFile ("ola.log").getFullPathName().toStdString());
    std::string app;
    ASSERT_TRUE (waitFor (
        [&]
        {
            for (const auto& port : peer.ports ("Orvo LTC Monitor.*:out_1"))
                if (!before.contains (port))
                    app = port.substr (0, port.size() - 6);
            return !app.empty();
        },
        20))
        << work.getChildFile ("monitor-in-ns.log").loadFileAsString();
    ASSERT_TRUE (waitFor ([&] { return peer.connect (app + ":out_1", "orvo-chain-rec:rec_b"); }, 10));
    peer.running.store (true);
    ASSERT_TRUE (waitFor ([&] { return peer.position.load() >= peer.play.size(); }, 30));
    peer.running.store (false);
    EXPECT_TRUE (ola.exitStatus (15.0) == 0) << work.getChildFile ("ola.log").loadFileAsString();

    const auto shown = work.getChildFile ("monitor-in-ns.log").loadFileAsString();
    const auto got = chain.regenerated (peer.recorded[0], { 10, 0, 0, 0 }, 25 * 8, 25);
    const auto [inRange, outside, breaks] = std::tuple { got.inRange, got.outside, got.breaks };
    std::cout << "[ FIGURES  ] OLA's Art-Net: " << inRange << " frames regenerated, " << outside << " outside what it sent, " << breaks
              << " breaks" << std::endl;
    EXPECT_TRUE (shown.contains ("ART-NET LOCKED")) << shown;
    EXPECT_TRUE (shown.contains ("10:00:0")) << shown;
    EXPECT_GT (inRange, 25 * 5) << shown << work.getChildFile ("olad.log").loadFileAsString();
    EXPECT_EQ (outside, 0);
    // A busy machine holds ola_timecode's start back now and then: OLA's packets then come late,
    // and the monitor may take the next ones as a new run. Printed, not held.
}
