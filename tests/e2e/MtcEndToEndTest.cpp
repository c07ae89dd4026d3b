// MIDI Time Code through the app's own JACK MIDI port, recorded by a JACK client of the
// test's own with every message's frame time, against what was played and the Art-Net sent.
#include "EndToEndSupport.h"

#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <tuple>

using namespace e2e;

namespace
{
// A JACK client of the test's own: plays LTC into the app and records every MIDI message
// from the app's JACK MIDI port with its frame time.
struct JackMidiPeer
{
    struct Message
    {
        jack_nframes_t frame = 0;
        uint8_t size = 0;
        uint8_t bytes[16] {};
    };

    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* midiIn = nullptr;
    std::vector<float> play;
    std::atomic<bool> playing { false };
    std::atomic<size_t> playPos { 0 };
    std::atomic<jack_nframes_t> playStartFrame { 0 }; // the frame time of play[0]
    std::vector<Message> messages = std::vector<Message> (200000);
    std::atomic<size_t> count { 0 };
    // Each cycle's first frame, the steady clock when it was called, and where the play buffer stood.
    struct Cycle
    {
        jack_nframes_t frame = 0;
        double at = 0.0;
        size_t played = 0;
    };
    std::vector<Cycle> cycles = std::vector<Cycle> (100000);
    std::atomic<size_t> cycleCount { 0 };
    std::atomic<int> xruns { 0 }; // cycles the server reported lost: messages in them are gone
    std::atomic<bool> serverGone { false };
    std::array<double, 64> xrunAt {}; // steady seconds of the first xruns

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<JackMidiPeer*> (arg);
        auto* o = static_cast<float*> (jack_port_get_buffer (self.out, n));
        const jack_nframes_t cycleStart = jack_last_frame_time (self.client);
        size_t p = self.playPos.load();
        if (const size_t c = self.cycleCount.load(); c < self.cycles.size())
        {
            self.cycles[c] = { cycleStart, steadySeconds(), p };
            self.cycleCount.store (c + 1);
        }
        if (self.playing.load() && p == 0)
            self.playStartFrame.store (cycleStart);
        for (jack_nframes_t i = 0; i < n; ++i)
            o[i] = (self.playing.load (std::memory_order_relaxed) && p < self.play.size()) ? self.play[p++] : 0.0f;
        self.playPos.store (p);

        void* in = jack_port_get_buffer (self.midiIn, n);
        const auto events = jack_midi_get_event_count (in);
        for (uint32_t e = 0; e < events; ++e)
        {
            jack_midi_event_t event;
            if (jack_midi_event_get (&event, in, e) != 0)
                continue;
            const size_t c = self.count.load();
            if (c >= self.messages.size() || event.size > sizeof (Message::bytes))
                continue;
            auto& m = self.messages[c];
            m.frame = cycleStart + event.time;
            m.size = (uint8_t) event.size;
            std::memcpy (m.bytes, event.buffer, event.size);
            self.count.store (c + 1);
        }
        return 0;
    }

    bool open()
    {
        client = jack_client_open ("orvo-mtc-e2e", JackNoStartServer, nullptr);
        if (client == nullptr)
            return false;
        out = jack_port_register (client, "ltc", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        midiIn = jack_port_register (client, "mtc_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (
            client,
            [] (void* arg)
            {
                auto& self = *static_cast<JackMidiPeer*> (arg);
                if (const int x = self.xruns.load(); x < (int) self.xrunAt.size())
                    self.xrunAt[(size_t) x] = steadySeconds();
                ++self.xruns;
                return 0;
            },
            this);
        jack_on_shutdown (
            client, [] (void* arg) { static_cast<JackMidiPeer*> (arg)->serverGone.store (true); }, this);
        return out != nullptr && midiIn != nullptr && jack_activate (client) == 0;
    }

    bool connect (const char* from, const char* to)
    {
        const int result = jack_connect (client, from, to);
        return result == 0 || result == EEXIST;
    }

    bool hasPort (const char* name) const { return jack_port_by_name (client, name) != nullptr; }

    // Seconds of the steady clock at a frame time: the call of its cycle, and the samples since.
    double secondsAt (jack_nframes_t frame) const
    {
        const auto& c = cycleOf (frame);
        return c.at + (double) (int32_t) (frame - c.frame) / 48000.0;
    }

    // The sample of the play buffer that went out at a frame time (cycles the server lost
    // move the frame counter, not the buffer).
    int64_t playedAt (jack_nframes_t frame) const
    {
        const auto& c = cycleOf (frame);
        return (int64_t) c.played + (int32_t) (frame - c.frame);
    }

    const Cycle& cycleOf (jack_nframes_t frame) const
    {
        const size_t n = cycleCount.load();
        size_t best = 0;
        for (size_t c = 0; c < n; ++c)
            if ((int32_t) (frame - cycles[c].frame) >= 0)
                best = c;
        return cycles[best];
    }

    std::vector<Message> received() const { return { messages.begin(), messages.begin() + (long) count.load() }; }

    ~JackMidiPeer()
    {
        // A client whose server went away is left alone: the library can't end it any more.
        if (client != nullptr && !serverGone.load())
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }
};

bool isQuarterFrame (const JackMidiPeer::Message& m) { return m.size == 2 && m.bytes[0] == 0xF1; }
bool isFullFrame (const JackMidiPeer::Message& m)
{
    return m.size == 10 && m.bytes[0] == 0xF0 && m.bytes[1] == 0x7F && m.bytes[3] == 0x01 && m.bytes[4] == 0x01 && m.bytes[9] == 0xF7;
}

// One stretch of the show: LTC (or silence) from a sample of the play buffer to another.
struct Stretch
{
    std::string name;
    size_t begin = 0, end = 0; // samples of the play buffer
    FrameRate rate = FrameRate::fps25;
    double speed = 1.0; // 0: silence
};
} // namespace

// MTC through the app's own JACK MIDI port, recorded by a JACK client with frame times:
// what a DAW or a lighting desk in the same JACK graph receives.
TEST (EndToEnd, MtcThroughJackMidi)
{
    const auto scratch = juce::File::createTempFile ("orvo-mtc");
    ASSERT_TRUE (scratch.createDirectory());
    const auto home = scratch.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    const std::string server = "orvo-mtc-" + std::to_string (getpid());
    setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("DISPLAY");
    const std::string period = getenv ("ORVO_E2E_PERIOD") != nullptr ? getenv ("ORVO_E2E_PERIOD") : "512";
    Child jackd ({ "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", period });
    JackMidiPeer peer;
    ASSERT_TRUE (waitFor ([&] { return peer.open(); }, 10)) << "JACK server did not start";

    // The show: 25 fps; a drop-out within the freewheel time; 25 fps on; a drop-out past it;
    // 29.97 drop-frame across a minute that drops; a drop-out past it; 25 fps at 1.04x.
    std::vector<Stretch> show;
    const auto addLtc = [&] (const std::string& name, FrameRate rate, Timecode start, double speed, int frames)
    {
        auto encoder = peer::Encoder::at (rate, 48000.0, start);
        encoder->setSpeed (speed);
        const size_t begin = peer.play.size();
        const auto samples = encoder->frames (frames);
        peer.play.insert (peer.play.end(), samples.begin(), samples.end());
        show.push_back ({ name, begin, peer.play.size(), rate, speed });
    };
    const auto addSilence = [&] (const std::string& name, double seconds)
    {
        const size_t begin = peer.play.size();
        peer.play.resize (begin + (size_t) (seconds * 48000.0), 0.0f);
        show.push_back ({ name, begin, peer.play.size(), FrameRate::fps25, 0.0 });
    };
    addSilence ("lead-in", 0.5);
    addLtc ("25 fps", FrameRate::fps25, { 10, 0, 0, 0 }, 1.0, 25 * 5);
    addSilence ("short drop-out", 0.3);
    addLtc ("25 fps again", FrameRate::fps25, { 10, 0, 5, 8 }, 1.0, 25 * 3);
    addSilence ("long drop-out", 2.5);
    addLtc ("29.97 drop-frame", FrameRate::fps2997DropFrame, { 1, 59, 56, 0 }, 1.0, 30 * 7);
    addSilence ("long drop-out 2", 2.5);
    addLtc ("25 fps at 1.04x", FrameRate::fps25, { 20, 0, 0, 0 }, 1.04, 25 * 5);
    addSilence ("end", 2.5);

    // The app's own routes in the list MTC counts in: the JACK port while the server runs; no
    // virtual output where the system can't make one (no ALSA sequencer here).
    {
        const auto listLog = scratch.getChildFile ("list.log");
        Child list ({ ORVO_APP_PATH, "--list-devices" }, listLog.getFullPathName().toStdString());
        ASSERT_EQ (list.exitStatus (30), 0);
        const auto text = listLog.loadFileAsString();
        EXPECT_TRUE (text.fromFirstOccurrenceOf ("MIDI outputs", false, false).contains ("  JACK: Orvo LTC Monitor MTC\n")) << text;
        EXPECT_EQ (text.contains ("(virtual)"), juce::File ("/dev/snd/seq").exists()) << text;
    }

    UdpRecorder udp ("127.0.0.2");
    const auto appLog = scratch.getChildFile ("app.log").getFullPathName().toStdString();
    Child app ({ ORVO_APP_PATH, "--headless", "--mtc", "JACK: Orvo LTC Monitor MTC", "--artnet",
                 "127.0.0.2:" + std::to_string (udp.socket.getBoundPort()), "--freewheel", "1000" },
               appLog);
    ASSERT_TRUE (waitFor ([&] { return peer.hasPort ("Orvo LTC Monitor:in_1") && peer.hasPort ("Orvo LTC Monitor MTC:mtc"); }, 20))
        << juce::File (appLog).loadFileAsString();
    // A port can be there a moment before its client is active and can be connected.
    ASSERT_TRUE (waitFor ([&] { return peer.connect ("orvo-mtc-e2e:ltc", "Orvo LTC Monitor:in_1"); }, 10));
    ASSERT_TRUE (waitFor ([&] { return peer.connect ("Orvo LTC Monitor MTC:mtc", "orvo-mtc-e2e:mtc_in"); }, 10));
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    udp.take();
    peer.playing.store (true);
    // The server stalls on purpose (as a loaded machine stalls it, for longer than a period):
    // near the end of the first stretch, and within the drop-out before the varispeed one,
    // where the route finds the offset again from the first message after the drop-out.
    for (const auto& [name, secondsIn] : std::vector<std::pair<std::string, double>> { { "25 fps", 4.7 }, { "long drop-out 2", 1.2 } })
    {
        const auto at = std::find_if (show.begin(), show.end(), [&] (const Stretch& s) { return s.name == name; })->begin +
                        (size_t) (secondsIn * 48000.0);
        ASSERT_TRUE (waitFor ([&] { return peer.playPos.load() >= at; }, 60));
        kill (jackd.pid, SIGSTOP);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        kill (jackd.pid, SIGCONT);
    }
    ASSERT_TRUE (waitFor ([&] { return peer.playPos.load() >= peer.play.size(); }, 60));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto messages = peer.received();
    const auto packets = udp.take();

    // The JACK server goes away while MTC runs: the route reads as closed, nothing blocks, and
    // it is there again once the server is back.
    {
        const auto log = juce::File (appLog);
        ASSERT_TRUE (jackd.stop());
        const auto stoppedAt = log.getSize();
        EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().substring ((int) stoppedAt).contains ("MIDI output: OFF"); }, 10))
            << log.loadFileAsString();
        Child again ({ "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", period });
        JackPeer probe;
        ASSERT_TRUE (waitFor ([&] { return probe.open(); }, 10)) << "JACK server did not start again";
        EXPECT_TRUE (waitFor ([&] { return probe.hasPort ("Orvo LTC Monitor MTC:mtc"); }, 10)) << "the route did not come back";
        const auto backAt = log.getSize();
        EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().substring ((int) backAt).contains ("MIDI output: OPEN"); }, 10))
            << log.loadFileAsString();
        ASSERT_TRUE (app.stop()) << "the app did not quit within 10 s";
    }

    const auto start = peer.playStartFrame.load();
    const auto stretchOf = [&] (jack_nframes_t frame) -> const Stretch*
    {
        const auto s = peer.playedAt (frame);
        for (const auto& stretch : show)
            if (s >= (int64_t) stretch.begin && s < (int64_t) stretch.end)
                return &stretch;
        return nullptr;
    };
    const auto inStretch = [&] (const JackMidiPeer::Message& m, const std::string& name, double fromSeconds, double toSeconds = 1.0e9)
    {
        const auto* s = stretchOf (m.frame);
        if (s == nullptr || s->name != name)
            return false;
        const double at = (double) (peer.playedAt (m.frame) - (int64_t) s->begin) / 48000.0;
        return at >= fromSeconds && at < toSeconds;
    };
    ASSERT_FALSE (messages.empty()) << juce::File (appLog).loadFileAsString();
    // A cycle the JACK server reports lost (an xrun: this machine's dummy driver runs without
    // real-time priority) loses what was written in it, and a client that missed cycles finds
    // the frame counter moved on against its own samples: such places are told apart, not
    // held against the app.
    std::vector<double> xrunTimes;
    for (int x = 0; x < std::min (peer.xruns.load(), (int) peer.xrunAt.size()); ++x)
        xrunTimes.push_back (peer.xrunAt[(size_t) x]);
    // Messages due in the lost cycles leave at once after them, in order, and the route finds
    // the new relation of samples to frames once the time lines have settled: 2 s for that.
    const auto xrunBetween = [&] (jack_nframes_t a, jack_nframes_t b, double settle = 0.1)
    {
        const double from = peer.secondsAt (a) - settle, to = peer.secondsAt (b) + 0.03;
        return std::any_of (xrunTimes.begin(), xrunTimes.end(), [&] (double t) { return t >= from && t <= to; });
    };
    EXPECT_GE (peer.xruns.load(), 2) << "a server stalled for longer than a period reports an xrun";

    // Pieces in order, each run of them opened by a full frame (at the start and on every
    // restart), and sets of eight that carry the frame two ahead of the Art-Net frame sent at
    // their first piece, with the source's rate.
    int fullFrames = 0, setsChecked = 0, setsWrong = 0, outOfOrder = 0, lostInXruns = 0;
    int expectedPiece = -1;
    jack_nframes_t previousFrame = 0;
    std::vector<const JackMidiPeer::Message*> set;
    std::map<std::string, int> fullFramesIn;
    for (const auto& m : messages)
    {
        if (isFullFrame (m))
        {
            ++fullFrames;
            if (const auto* s = stretchOf (m.frame))
                ++fullFramesIn[s->name];
            expectedPiece = 0;
            set.clear();
            continue;
        }
        ASSERT_TRUE (isQuarterFrame (m)) << "only MTC leaves the port";
        const int piece = m.bytes[1] >> 4;
        if (expectedPiece < 0)
            ADD_FAILURE() << "quarter frames before any full frame";
        else if (piece != expectedPiece && xrunBetween (previousFrame, m.frame))
            ++lostInXruns;
        else if (piece != expectedPiece && ++outOfOrder <= 5)
            ADD_FAILURE() << "piece " << piece << " where " << expectedPiece << " was due, at "
                          << (double) (jack_nframes_t) (m.frame - start) / 48000.0 << " s";
        expectedPiece = (piece + 1) % 8;
        previousFrame = m.frame;
        if (piece == 0)
            set.clear();
        set.push_back (&m);
        if (piece != 7 || set.size() != 8)
            continue;

        int v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = set[(size_t) i]->bytes[1] & 0x0F;
        const Timecode carried { (uint8_t) (v[6] | ((v[7] & 1) << 4)), (uint8_t) (v[4] | (v[5] << 4)), (uint8_t) (v[2] | (v[3] << 4)),
                                 (uint8_t) (v[0] | (v[1] << 4)) };
        const int rateCode = (v[7] >> 1) & 3;
        const auto* s = stretchOf (set.front()->frame);
        if (s == nullptr || s->speed == 0.0 || xrunBetween (set.front()->frame, set.back()->frame, 2.0))
            continue; // freewheeling (nothing to hold it against but itself), or settling after an xrun
        const int expectedCode = s->rate == FrameRate::fps25 ? 1 : (s->rate == FrameRate::fps2997DropFrame ? 2 : -1);
        // The Art-Net packet that left nearest to the set's first piece.
        const double at = peer.secondsAt (set.front()->frame);
        const Datagram* nearest = nullptr;
        for (const auto& d : packets)
        {
            const double sent = d.at + std::chrono::duration<double> (udp.origin.time_since_epoch()).count();
            if (nearest == nullptr ||
                std::abs (sent - at) < std::abs (nearest->at + std::chrono::duration<double> (udp.origin.time_since_epoch()).count() - at))
                nearest = &d;
        }
        ++setsChecked;
        if (nearest == nullptr || rateCode != expectedCode || nearest->bytes[18] != (expectedCode == 1 ? 1 : 2) ||
            toFrameIndex (carried, s->rate) != toFrameIndex (framesAfter (timecodeOf (nearest->bytes), 2, s->rate), s->rate))
        {
            if (++setsWrong <= 5)
                ADD_FAILURE() << s->name << ": set " << formatTimecode (carried, s->rate) << " rate code " << rateCode << ", Art-Net "
                              << (nearest != nullptr ? formatTimecode (timecodeOf (nearest->bytes), s->rate) : std::string ("none"));
        }
    }
    std::cout << "[ FIGURES  ] MTC through JACK MIDI: " << messages.size() << " messages, " << fullFrames << " full frames, " << setsChecked
              << " sets held against Art-Net, " << setsWrong << " wrong, " << outOfOrder << " pieces out of order; JACK xruns "
              << peer.xruns.load() << " (" << lostInXruns << " gaps in the pieces at them)" << std::endl;
    if (peer.xruns.load() > 0)
    {
        std::cout << "[ FIGURES  ] xruns at (s from the show's start):";
        for (int x = 0; x < std::min (peer.xruns.load(), (int) peer.xrunAt.size()); ++x)
            std::cout << " " << peer.xrunAt[(size_t) x] - peer.secondsAt (start);
        std::cout << std::endl;
    }
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_GT (setsChecked, 80);
    for (const char* name : { "25 fps", "29.97 drop-frame", "25 fps at 1.04x" })
        EXPECT_GE (fullFramesIn[name], 1) << "a full frame when " << name << " locks";
    EXPECT_EQ (fullFramesIn["short drop-out"], 0) << "freewheel goes on without a restart";

    // Quarter frames through the short drop-out (freewheel) and none once the long one has
    // run past the freewheel time.
    int inShortGap = 0, afterFreewheel = 0;
    // The 90 ms in which a signal still counts as live, the freewheel time, the outputs' latency
    // (a block and an eighth, the route's period and 4 ms) and a frame.
    const double stopped = 1.0 + 0.09 + 2.2 * std::stod (period) / 48000.0 + 0.004 + 0.04;
    double lastInDropOut = 0.0;
    for (const auto& m : messages)
    {
        inShortGap += isQuarterFrame (m) && inStretch (m, "short drop-out", 0.0);
        afterFreewheel += isQuarterFrame (m) && (inStretch (m, "long drop-out", stopped) || inStretch (m, "long drop-out 2", stopped));
        if (const auto* s = stretchOf (m.frame); isQuarterFrame (m) && s != nullptr && s->name.rfind ("long drop-out", 0) == 0)
            lastInDropOut = std::max (lastInDropOut, (double) (peer.playedAt (m.frame) - (int64_t) s->begin) / 48000.0);
    }
    std::cout << "[ FIGURES  ] the last quarter frame " << lastInDropOut * 1000.0 << " ms into a drop-out (allowed " << stopped * 1000.0
              << " ms)" << std::endl;
    EXPECT_GE (inShortGap, (int) (0.3 * 100) - 2) << "quarter frames go on while freewheeling";
    EXPECT_EQ (afterFreewheel, 0) << "quarter frames stop at no signal";

    // Spacing on the frame grid: at exact speed, a quarter frame apart to within a sample
    // (under varispeed to within a few); the spread around the grid as a figure, beside
    // Art-Net's. Lines are fitted between xruns, which move the frame counter on.
    for (const auto& [name, samplesApart, tolerance] :
         std::vector<std::tuple<std::string, double, double>> { { "25 fps", 48000.0 / 100.0, 1.0 },
                                                                { "29.97 drop-frame", 48000.0 * 1.001 / 120.0, 1.0 },
                                                                { "25 fps at 1.04x", 48000.0 / 104.0, 10.0 } })
    {
        std::vector<double> spread;
        std::vector<double> index, times;
        int offGrid = 0, spacings = 0, settling = 0;
        const auto closeRun = [&]
        {
            if (times.size() > 8)
            {
                const auto d = linespread::aroundLine (index, times);
                spread.insert (spread.end(), d.begin(), d.end());
            }
            index.clear();
            times.clear();
        };
        const JackMidiPeer::Message* previous = nullptr;
        for (const auto& m : messages)
        {
            if (!isQuarterFrame (m) || !inStretch (m, name, 1.0)) // from a second in: locked, the speed followed
                continue;
            if (xrunBetween (m.frame, m.frame, 2.0))
            {
                // The stall itself (messages due while no cycle ran leave late, together), and the
                // time after it in which the route finds the offset again and the signal path
                // catches up with input lost in the cycles the app missed.
                ++settling;
                closeRun();
                previous = nullptr;
                continue;
            }
            if (previous != nullptr)
            {
                const double apart = (double) (jack_nframes_t) (m.frame - previous->frame);
                ++spacings;
                if (std::abs (apart - samplesApart) > tolerance && ++offGrid <= 3)
                    std::cout << "[ FIGURES  ] " << name << ": quarter frames " << apart << " samples apart at "
                              << (double) (jack_nframes_t) (m.frame - start) / 48000.0 << " s" << std::endl;
            }
            previous = &m;
            index.push_back ((double) index.size());
            times.push_back ((double) (jack_nframes_t) (m.frame - start) / 48000.0);
        }
        closeRun();
        std::sort (spread.begin(), spread.end());
        std::cout << "[ FIGURES  ] " << name << ": quarter frames through JACK MIDI around the frame grid (" << period
                  << "-sample blocks): " << medianP99Max (spread) << "; " << spacings << " spacings, " << offGrid << " more than "
                  << tolerance << " sample(s) off; " << settling << " within 2 s after an xrun left out" << std::endl;
        EXPECT_GT (spacings, 100) << name;
        // Here neither the JACK server nor the audio thread runs at real-time priority: a block
        // that comes several milliseconds late now and then makes its messages late too. One
        // in a hundred is allowed for that; a route that missed the grid misses it throughout.
        EXPECT_LE (offGrid * 100, spacings) << name;
    }
    {
        std::vector<double> at;
        for (const auto& d : packets)
            if (d.kernelStamp > 0.0 || d.at > 0.0)
                at.push_back (d.kernelStamp > 0.0 ? d.kernelStamp : d.at);
        std::vector<double> first (at.begin(), at.begin() + std::min<long> ((long) at.size(), 100));
        if (first.size() > 10)
            std::cout << "[ FIGURES  ] Art-Net in the same run, its first 100 packets around their line: "
                      << medianP99Max (linespread::aroundLine (first)) << std::endl;
    }

    if (!HasFailure())
        scratch.deleteRecursively();
    else
        std::cout << "kept for a look: " << scratch.getFullPathName() << std::endl;
}
