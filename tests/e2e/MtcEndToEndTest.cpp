// MIDI Time Code through the app's own JACK MIDI port, recorded by a JACK client of the
// test's own with every message's frame time, against what was played and the Art-Net sent.
#include "EndToEndSupport.h"

#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>
#include <optional>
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
        jack_time_t micros = 0; // the server's time of the cycle's first frame (its own clock)
    };
    std::vector<Cycle> cycles = std::vector<Cycle> (100000);
    std::atomic<size_t> cycleCount { 0 };
    std::atomic<int> xruns { 0 }; // cycles the server reported lost: messages in them are gone
    std::atomic<bool> serverGone { false };
    Disturbances disturbances; // those xruns, and cycles that began late

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<JackMidiPeer*> (arg);
        self.disturbances.cycleBegan (steadySeconds(), n / 48000.0);
        auto* o = static_cast<float*> (jack_port_get_buffer (self.out, n));
        const jack_nframes_t cycleStart = jack_last_frame_time (self.client);
        size_t p = self.playPos.load();
        if (const size_t c = self.cycleCount.load(); c < self.cycles.size())
        {
            jack_nframes_t frames = 0;
            jack_time_t now = 0, next = 0;
            float periodMicros = 0.0f;
            jack_get_cycle_times (self.client, &frames, &now, &next, &periodMicros);
            self.cycles[c] = { cycleStart, steadySeconds(), p, now };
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
                self.disturbances.note (steadySeconds());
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

    // The LTC comes from this client alone: the server's capture ports the app listens to first
    // come off its inputs (now, and once more after the app may have connected them), or it
    // would take their latency (a period) for its source's.
    void takeAppOffCapture()
    {
        for (int sweep = 0; sweep < 2; ++sweep)
        {
            if (sweep > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (500));
            for (const char* capture : { "system:capture_1", "system:capture_2" })
                for (const char* input : { "Orvo LTC Monitor:in_1", "Orvo LTC Monitor:in_2" })
                    jack_disconnect (client, capture, input);
        }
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

    // The cycle in which a sample of the play buffer went out.
    const Cycle& cycleOfPlayed (size_t sample) const
    {
        const size_t n = cycleCount.load();
        size_t best = 0;
        for (size_t c = 0; c < n; ++c)
            if (cycles[c].played <= sample)
                best = c;
        return cycles[best];
    }
    // When a sample of the play buffer went out: the server's time (seconds of its own clock),
    // and the steady clock's (the call of its cycle, and the samples since).
    double jackSecondsOfPlayed (size_t sample) const
    {
        const auto& c = cycleOfPlayed (sample);
        return (double) c.micros * 1e-6 + (double) (sample - c.played) / 48000.0;
    }
    double steadySecondsOfPlayed (size_t sample) const
    {
        const auto& c = cycleOfPlayed (sample);
        return c.at + (double) (sample - c.played) / 48000.0;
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
            closeJackClient (client);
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
    Timecode start {};
    std::vector<size_t> frameStarts; // where each frame of LTC begins, in the play buffer

    // Where the frame `t` began in the play buffer, if this stretch played it.
    std::optional<double> startOf (Timecode t) const
    {
        if (speed == 0.0 || !isValidAt (t, rate))
            return std::nullopt;
        const int32_t day = framesPerDayAt (rate);
        const int32_t k = ((toFrameIndex (t, rate) - toFrameIndex (start, rate)) % day + day) % day;
        if (k >= (int32_t) frameStarts.size())
            return std::nullopt;
        return (double) frameStarts[(size_t) k];
    }
};

// A receiver built from the MIDI Time Code standard (MIDI 1.0 supplement), not from our
// encoder: a forward set of eight quarter frames describes the frame in which its piece 0 was
// sent; the receiver holds it once piece 7 is in and then shows it plus two frames (the set took
// two). A full frame shows its time at once.
struct StandardReader
{
    struct Reading
    {
        Timecode shown; // what the receiver shows from this message on
        FrameRate rate = FrameRate::fps25;
        size_t message = 0; // the message that completed it
        bool fullFrame = false;
    };
    std::vector<Reading> readings;
    int holes = 0; // a piece that is not the one after the last, with no full frame between
    std::vector<size_t> holeAt;

    void read (const std::vector<JackMidiPeer::Message>& messages)
    {
        int expected = -1, have = 0;
        int nibble[8] {};
        for (size_t i = 0; i < messages.size(); ++i)
        {
            const auto& m = messages[i];
            if (isFullFrame (m))
            {
                const auto rate = static_cast<FrameRate> ((m.bytes[5] >> 5) & 3);
                readings.push_back ({ { m.bytes[5] & 0x1F, m.bytes[6], m.bytes[7], m.bytes[8] }, rate, i, true });
                expected = 0;
                have = 0;
                continue;
            }
            if (!isQuarterFrame (m))
                continue;
            const int piece = m.bytes[1] >> 4;
            if (expected >= 0 && piece != expected)
            {
                ++holes;
                holeAt.push_back (i);
            }
            expected = (piece + 1) % 8;
            have = piece == 0 ? 1 : (have == piece ? have + 1 : 0); // pieces 0.. in a row
            nibble[piece] = m.bytes[1] & 0x0F;
            if (piece == 7 && have == 8)
            {
                const auto rate = static_cast<FrameRate> ((nibble[7] >> 1) & 3);
                const Timecode set { nibble[6] | ((nibble[7] & 1) << 4), nibble[4] | (nibble[5] << 4), nibble[2] | (nibble[3] << 4),
                                     nibble[0] | (nibble[1] << 4) };
                if (isValidAt (set, rate))
                    readings.push_back ({ framesAfter (set, 2, rate), rate, i, false });
            }
        }
    }
};

// A JACK server with its dummy driver and our client; the show it plays; the app on it.
struct MtcSession
{
    juce::File scratch = juce::File::createTempFile ("orvo-mtc");
    std::string server = "orvo-mtc-" + std::to_string (getpid());
    std::string period = getenv ("ORVO_E2E_PERIOD") != nullptr ? getenv ("ORVO_E2E_PERIOD") : "512";
    std::unique_ptr<Child> jackd;
    JackMidiPeer peer;
    std::vector<Stretch> show;

    bool start()
    {
        if (!scratch.createDirectory() || !scratch.getChildFile ("home").createDirectory())
            return false;
        setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        jackd = std::make_unique<Child> (jackdCommand (server, period));
        return waitFor ([&] { return peer.open(); }, 10);
    }

    void addLtc (const std::string& name, FrameRate rate, Timecode start, double speed, int frames)
    {
        auto encoder = peer::Encoder::at (rate, 48000.0, start);
        encoder->setSpeed (speed);
        Stretch s { name, peer.play.size(), 0, rate, speed, start, {} };
        for (int f = 0; f < frames; ++f)
        {
            s.frameStarts.push_back (peer.play.size());
            encoder->appendFrame (peer.play);
        }
        s.end = peer.play.size();
        show.push_back (s);
    }

    void addSilence (const std::string& name, double seconds)
    {
        const size_t begin = peer.play.size();
        peer.play.resize (begin + (size_t) (seconds * 48000.0), 0.0f);
        show.push_back ({ name, begin, peer.play.size(), FrameRate::fps25, 0.0, {}, {} });
    }

    const Stretch* stretchAt (int64_t playSample) const
    {
        for (const auto& stretch : show)
            if (playSample >= (int64_t) stretch.begin && playSample < (int64_t) stretch.end)
                return &stretch;
        return nullptr;
    }
    const Stretch* stretchOf (jack_nframes_t frame) const { return stretchAt (peer.playedAt (frame)); }

    // Whether the server reported a lost cycle (an xrun) from `settle` seconds before frame `a`
    // to a quarter second after frame `b`: its report reaches clients on a thread of their own,
    // which a busy machine runs late, after the cycles that followed the loss.
    bool xrunBetween (jack_nframes_t a, jack_nframes_t b, double settle = 0.1) const
    {
        const double from = peer.secondsAt (a) - settle, to = peer.secondsAt (b) + 0.25;
        return peer.disturbances.near (from, 0.0, to - from);
    }
    const Stretch* named (const std::string& name) const
    {
        for (const auto& stretch : show)
            if (stretch.name == name)
                return &stretch;
        return nullptr;
    }

    // The app with MTC on its JACK MIDI port and Art-Net to `udp`, connected to the peer.
    std::unique_ptr<Child> startApp (UdpRecorder& udp, std::vector<std::string> more, const std::string& log)
    {
        std::vector<std::string> args { ORVO_APP_PATH, "--headless",
                                        "--mtc",       "JACK: Orvo LTC Monitor MTC",
                                        "--artnet",    "127.0.0.2:" + std::to_string (udp.socket.getBoundPort()),
                                        "--freewheel", "1000" };
        args.insert (args.end(), more.begin(), more.end());
        auto app = std::make_unique<Child> (args, log);
        const bool ready = waitFor ([&] { return peer.hasPort ("Orvo LTC Monitor:in_1") && peer.hasPort ("Orvo LTC Monitor MTC:mtc"); }, 20)
                           // A port can be there a moment before its client is active and can be connected.
                           && waitFor ([&] { return peer.connect ("orvo-mtc-e2e:ltc", "Orvo LTC Monitor:in_1"); }, 10) &&
                           waitFor ([&] { return peer.connect ("Orvo LTC Monitor MTC:mtc", "orvo-mtc-e2e:mtc_in"); }, 10);
        if (ready)
            peer.takeAppOffCapture();
        EXPECT_TRUE (ready) << juce::File (log).loadFileAsString();
        return ready ? std::move (app) : nullptr;
    }

    // From a sample's JACK frame time (when the source played it) to its message: none, as the
    // outputs leave at the source's instant.
    double statedDelaySamples() const { return 0.0; }

    // Holes in the pieces as received that the app made: a hole is the server's where the reader
    // reported an xrun there (a cycle dropped after the route had written into it; the route hears
    // of it a cycle or two later) and the route's full frame follows within three frames, so a
    // receiver's count resumes from a full frame. Each hole is printed with the messages around it.
    int holesOfTheApp (const std::vector<JackMidiPeer::Message>& messages, const StandardReader& reader) const
    {
        int ofTheApp = 0;
        const auto start = peer.playStartFrame.load();
        for (size_t at : reader.holeAt)
        {
            const auto* s = stretchOf (messages[at].frame);
            const double threeFrames = 3.0 * 48000.0 / (s != nullptr && s->speed > 0.0 ? exactFramesPerSecond (s->rate) : 24.0);
            bool fullFrameSoon = false;
            for (size_t i = at; i < messages.size() && (double) (jack_nframes_t) (messages[i].frame - messages[at].frame) <= threeFrames;
                 ++i)
                fullFrameSoon = fullFrameSoon || isFullFrame (messages[i]);
            const bool atXrun = xrunBetween (messages[at - 1].frame, messages[at].frame);
            ofTheApp += atXrun && fullFrameSoon ? 0 : 1;
            std::cout << "[ FIGURES  ] hole at " << peer.secondsAt (messages[at].frame) - peer.secondsAt (start) << " s"
                      << (atXrun ? " (xrun)" : "") << ":";
            for (size_t i = at >= 10 ? at - 10 : 0; i < std::min (messages.size(), at + 10); ++i)
                std::cout << " " << (isFullFrame (messages[i]) ? std::string ("FF") : std::to_string (messages[i].bytes[1] >> 4)) << "@"
                          << (int32_t) (messages[i].frame - start);
            std::cout << std::endl;
        }
        return ofTheApp;
    }

    // How far (in samples of the show) each reading is from the source's truth: a full frame
    // should arrive as its frame begins; a set's piece 7 a quarter frame before the frame it
    // shows begins. Readings of frames the source did not play (freewheel, settling after an
    // xrun) are left out. `offset`: frames the app was told to add.
    struct Judged
    {
        std::vector<double> errorMs;
        std::vector<std::string> worst;
        int rateWrong = 0, notPlayed = 0, early = 0, leftOut = 0;
    };
    Judged judge (const std::vector<JackMidiPeer::Message>& messages, const StandardReader& reader, int offset,
                  const std::function<bool (jack_nframes_t)>& leaveOut) const
    {
        Judged j;
        for (const auto& r : reader.readings)
        {
            const auto& m = messages[r.message];
            // The stretch the source played when the message's sample was captured. A full frame
            // starts the generator on the source's frame and is held to it at once. In a stretch's
            // first frames the app freewheels on until it has locked again (three frames, and the
            // rate proven), and a source that comes back within the freewheel time is met again
            // by the phase loop over about ten frames (no jump, by design): the sets of those
            // first twelve frames are left out.
            const auto captured = peer.playedAt (m.frame) - (int64_t) statedDelaySamples();
            const auto* s = stretchAt (captured);
            if (s == nullptr || s->speed == 0.0 || s->frameStarts.size() < 12)
                continue;
            if (leaveOut (m.frame))
            {
                ++j.leftOut;
                continue;
            }
            if (!r.fullFrame && captured < (int64_t) s->frameStarts[11])
            {
                ++j.early;
                continue;
            }
            const auto source = framesAfter (r.shown, -offset, r.rate);
            const auto begins = s->startOf (source);
            if (r.rate != s->rate)
            {
                if (++j.rateWrong <= 5)
                    j.worst.push_back (s->name + ": rate code " + std::to_string ((int) r.rate) + " at " +
                                       std::to_string ((double) (captured - (int64_t) s->begin) / 48000.0) + " s into it");
                continue;
            }
            if (!begins)
            {
                ++j.notPlayed;
                continue;
            }
            const double quarter = 48000.0 / (exactFramesPerSecond (s->rate) * s->speed) / 4.0;
            const double at = (double) peer.playedAt (m.frame) - statedDelaySamples() + (r.fullFrame ? 0.0 : quarter);
            const double error = (at - *begins) / 48.0;
            j.errorMs.push_back (error);
            // A full frame starts the sequence when the lock proves the frame, not ahead of it: the
            // route takes it into its next cycle, up to a period and the bridge's margin late.
            const double lateAllowed = r.fullFrame ? std::stod (period) + 0.002 * 48000.0 : 0.0;
            if ((error > 1000.0 * (quarter + lateAllowed) / 48000.0 || error < -1000.0 * quarter / 48000.0) && j.worst.size() < 5)
                j.worst.push_back (s->name + (r.fullFrame ? ": full frame " : ": set showing ") + formatTimecode (r.shown, r.rate) + " " +
                                   std::to_string (error) + " ms off, " +
                                   std::to_string (peer.secondsAt (m.frame) - peer.secondsAt (peer.playStartFrame.load())) +
                                   " s from the show's start");
        }
        return j;
    }
};

std::string figuresOf (std::vector<double> errors)
{
    for (auto& e : errors)
        e = std::abs (e);
    std::sort (errors.begin(), errors.end());
    return medianP99Max (errors);
}
} // namespace

constexpr int mtcShowRuns = 3;

// MTC through the app's own JACK MIDI port, recorded by a JACK client with frame times:
// what a DAW or a lighting desk in the same JACK graph receives, read as the MIDI Time Code
// standard reads it and held against what the LTC source played.
// Plays the show once and judges it; `repeat` when the server dropped so many cycles that too
// little is left to judge and this is not the last run.
void playTheMtcShow (int run, bool& repeat)
{
    repeat = false;
    MtcSession session;
    unsetenv ("DISPLAY");
    ASSERT_TRUE (session.start()) << "JACK server did not start";
    auto& peer = session.peer;
    const auto& scratch = session.scratch;
    const auto& period = session.period;

    // The show: 25 fps; a drop-out within the freewheel time; 25 fps on; a jump of an hour; a
    // drop-out past the freewheel; 29.97 drop-frame across a minute that drops; 30 and 24 fps
    // (each a change of rate); a drop-out past the freewheel; 25 fps at 1.04x.
    session.addSilence ("lead-in", 0.5);
    session.addLtc ("25 fps", FrameRate::fps25, { 10, 0, 0, 0 }, 1.0, 25 * 5);
    session.addSilence ("short drop-out", 0.3);
    session.addLtc ("25 fps again", FrameRate::fps25, { 10, 0, 5, 8 }, 1.0, 25 * 3);
    session.addLtc ("25 fps jumped", FrameRate::fps25, { 11, 0, 8, 8 }, 1.0, 25 * 3);
    session.addSilence ("long drop-out", 2.5);
    session.addLtc ("29.97 drop-frame", FrameRate::fps2997DropFrame, { 2, 0, 56, 0 }, 1.0, 30 * 7);
    session.addLtc ("30 fps", FrameRate::fps30, { 2, 30, 0, 0 }, 1.0, 30 * 3);
    session.addLtc ("24 fps", FrameRate::fps24, { 3, 40, 0, 0 }, 1.0, 24 * 3);
    session.addSilence ("long drop-out 2", 2.5);
    session.addLtc ("25 fps at 1.04x", FrameRate::fps25, { 20, 0, 0, 0 }, 1.04, 25 * 5);
    session.addSilence ("end", 2.5);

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
    auto app = session.startApp (udp, {}, appLog);
    ASSERT_NE (app, nullptr);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    udp.take();
    peer.playing.store (true);
    // The server stalls on purpose (as a loaded machine stalls it, for longer than a period):
    // near the end of the first stretch, and within the drop-out before the varispeed one,
    // where the route finds the offset again from the first message after the drop-out.
    for (const auto& [name, secondsIn] : std::vector<std::pair<std::string, double>> { { "25 fps", 4.7 }, { "long drop-out 2", 1.2 } })
    {
        const auto at = session.named (name)->begin + (size_t) (secondsIn * 48000.0);
        ASSERT_TRUE (waitFor ([&] { return peer.playPos.load() >= at; }, 60));
        kill (session.jackd->pid, SIGSTOP);
        // Longer than two periods, so that the server loses cycles at any block size.
        std::this_thread::sleep_for (std::chrono::milliseconds (std::max (30, 2 * std::stoi (period) / 48)));
        kill (session.jackd->pid, SIGCONT);
    }
    ASSERT_TRUE (waitFor ([&] { return peer.playPos.load() >= peer.play.size(); }, 90));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto messages = peer.received();
    const auto packets = udp.take();

    // The share of the show within 2 s after a dropped cycle, which the judgement below leaves out.
    {
        const double from = peer.secondsAt (peer.playStartFrame.load()), to = from + (double) peer.play.size() / 48000.0;
        double covered = 0.0, coveredTo = from;
        for (const double t : peer.disturbances.all())
        {
            const double a = std::max (t, coveredTo), b = std::min (t + 2.0, to);
            covered += std::max (0.0, b - a);
            coveredTo = std::max (coveredTo, b);
        }
        const double share = covered / (to - from);
        std::cout << "[ FIGURES  ] run " << run + 1 << ": " << peer.xruns.load() << " JACK xruns; " << share * 100.0
                  << " % of the show within 2 s after one" << std::endl;
        // The last run is judged whatever it lost: the judgement's own counts say when too
        // little is left.
        if (share > 0.4 && run + 1 < mtcShowRuns)
        {
            std::cout << "[ FIGURES  ] too much lost to the server's dropped cycles to judge: the run repeats" << std::endl;
            EXPECT_TRUE (app->stop());
            repeat = true;
            scratch.deleteRecursively();
            return;
        }
    }

    // The JACK server goes away while MTC runs: the route reads as closed, nothing blocks, and
    // it is there again once the server is back.
    {
        const auto log = juce::File (appLog);
        ASSERT_TRUE (session.jackd->stop());
        const auto stoppedAt = log.getSize();
        EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().substring ((int) stoppedAt).contains ("MIDI output: OFF"); }, 10))
            << log.loadFileAsString();
        Child again (jackdCommand (session.server, period));
        JackPeer probe;
        ASSERT_TRUE (waitFor ([&] { return probe.open(); }, 10)) << "JACK server did not start again";
        EXPECT_TRUE (waitFor ([&] { return probe.hasPort ("Orvo LTC Monitor MTC:mtc"); }, 10)) << "the route did not come back";
        const auto backAt = log.getSize();
        EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().substring ((int) backAt).contains ("MIDI output: OPEN"); }, 10))
            << log.loadFileAsString();
        ASSERT_TRUE (app->stop()) << "the app did not quit within 10 s";
    }

    const auto start = peer.playStartFrame.load();
    const auto inStretch = [&] (const JackMidiPeer::Message& m, const std::string& name, double fromSeconds, double toSeconds = 1.0e9)
    {
        const auto* s = session.stretchOf (m.frame);
        if (s == nullptr || s->name != name)
            return false;
        const double at = (double) (peer.playedAt (m.frame) - (int64_t) s->begin) / 48000.0;
        return at >= fromSeconds && at < toSeconds;
    };
    ASSERT_FALSE (messages.empty()) << juce::File (appLog).loadFileAsString();
    // A cycle the JACK server reports lost (an xrun: this machine's dummy driver runs without
    // real-time priority) loses what was written in it, and a client that missed cycles finds
    // the frame counter moved on against its own samples: such places are told apart, not
    // held against the app's timing.
    const std::vector<double> xrunTimes = peer.disturbances.all();
    // Messages due in the lost cycles leave at once after them, in order, and the route finds
    // the new relation of samples to frames once the time lines have settled: 2 s for that.
    const auto xrunBetween = [&] (jack_nframes_t a, jack_nframes_t b, double settle = 0.1) { return session.xrunBetween (a, b, settle); };
    EXPECT_GE (peer.xruns.load(), 2) << "a server stalled for longer than a period reports an xrun";

    // As a standard receiver reads it: no hole in the pieces (after an xrun the route starts
    // afresh with a full frame), and what it shows is the frame the source plays.
    StandardReader reader;
    reader.read (messages);
    for (const auto& m : messages)
        ASSERT_TRUE (isQuarterFrame (m) || isFullFrame (m)) << "only MTC leaves the port";
    // Full frames in each stretch; those soon after a lost cycle may be the route's own restart.
    int fullFrames = 0, afterXruns = 0;
    std::map<std::string, int> fullFramesIn, fullFramesNotAfterXrunsIn;
    for (const auto& r : reader.readings)
        if (r.fullFrame)
        {
            ++fullFrames;
            const auto at = messages[r.message].frame;
            const bool afterXrun = xrunBetween (at, at, 0.2);
            afterXruns += afterXrun ? 1 : 0;
            if (const auto* s = session.stretchOf (at))
            {
                ++fullFramesIn[s->name];
                fullFramesNotAfterXrunsIn[s->name] += afterXrun ? 0 : 1;
            }
        }
    const auto judged = session.judge (messages, reader, 0, [&] (jack_nframes_t f) { return xrunBetween (f, f, 2.0); });
    std::cout << "[ FIGURES  ] MTC through JACK MIDI: " << messages.size() << " messages, " << fullFrames << " full frames, "
              << reader.readings.size() - (size_t) fullFrames << " sets; a standard receiver's time against the source ("
              << judged.errorMs.size() << " readings, " << period << "-sample blocks, " << judged.early
              << " sets in a stretch's first frames and " << judged.leftOut
              << " readings after xruns left out): " << figuresOf (judged.errorMs) << "; " << reader.holes
              << " holes in the pieces as received; JACK xruns " << peer.xruns.load() << ", " << afterXruns
              << " full frames of the route after them" << std::endl;
    if (!xrunTimes.empty())
    {
        std::cout << "[ FIGURES  ] xruns and " << peer.disturbances.late() << " late cycles at (s from the show's start):";
        for (double t : xrunTimes)
            std::cout << " " << t - peer.secondsAt (start);
        std::cout << std::endl;
    }
    for (const auto& w : judged.worst)
        ADD_FAILURE() << w;
    // A hole the app did not make: a cycle the server dropped (the reader reports the xrun) took
    // messages with it after they were written. The route hears of it a cycle or two later and
    // starts afresh with a full frame before the next set: within three frames, so a receiver's
    // count resumes from a full frame. Any other hole is the app's.
    const int holesOfTheApp = session.holesOfTheApp (messages, reader);
    EXPECT_EQ (holesOfTheApp, 0);
    EXPECT_EQ (judged.rateWrong, 0);
    // Enough readings to judge: on a busy machine the server drops more cycles, and the time after
    // each is left out; most of the show must be there. What is left is judged; too little of it
    // in the last of the runs is the machine's doing, not the app's: the run is skipped (below),
    // with its figures, never passed.
    EXPECT_GT (judged.errorMs.size() + (size_t) judged.leftOut, 250u);
    std::string tooLittleLeft;
    if (judged.errorMs.size() <= 80u)
        tooLittleLeft += std::to_string (judged.errorMs.size()) + " readings judged, " + std::to_string (judged.leftOut) +
                         " within 2 s after the machine's stalls; ";
    for (const char* name : { "25 fps", "25 fps jumped", "29.97 drop-frame", "30 fps", "24 fps", "25 fps at 1.04x" })
    {
        EXPECT_GE (fullFramesIn[name], 1) << "a full frame when " << name << " locks";
        const auto* s = session.named (name);
        const auto readingsIn = std::count_if (reader.readings.begin(), reader.readings.end(),
                                               [&] (const StandardReader::Reading& r)
                                               { return !r.fullFrame && session.stretchOf (messages[r.message].frame) == s; });
        EXPECT_GE (readingsIn, 10) << name;
    }
    EXPECT_EQ (fullFramesNotAfterXrunsIn["short drop-out"], 0) << "freewheel goes on without a restart";

    // The Art-Net packet that left nearest to a set's piece 0 carries the set's frame.
    int setsAgainstArtNet = 0, setsAfterXruns = 0, artNetDisagrees = 0;
    for (const auto& r : reader.readings)
    {
        const auto& m0 = messages[r.message - 7];
        const auto* s = session.stretchOf (m0.frame);
        if (r.fullFrame || s == nullptr || s->speed == 0.0)
            continue;
        if (xrunBetween (m0.frame, m0.frame, 2.0))
        {
            ++setsAfterXruns;
            continue;
        }
        const double at = peer.secondsAt (m0.frame);
        const double origin = std::chrono::duration<double> (udp.origin.time_since_epoch()).count();
        const Datagram* nearest = nullptr;
        for (const auto& d : packets)
            if (nearest == nullptr || std::abs (d.at + origin - at) < std::abs (nearest->at + origin - at))
                nearest = &d;
        ++setsAgainstArtNet;
        if (nearest == nullptr || nearest->bytes[18] != (uint8_t) r.rate ||
            toFrameIndex (timecodeOf (nearest->bytes), r.rate) != toFrameIndex (framesAfter (r.shown, -2, r.rate), r.rate))
            if (++artNetDisagrees <= 5)
                ADD_FAILURE() << s->name << ": set " << formatTimecode (framesAfter (r.shown, -2, r.rate), r.rate) << ", Art-Net "
                              << (nearest != nullptr ? formatTimecode (timecodeOf (nearest->bytes), r.rate) : std::string ("none"));
    }
    EXPECT_GT (setsAgainstArtNet + setsAfterXruns, 250);
    if (setsAgainstArtNet <= 60)
        tooLittleLeft += std::to_string (setsAgainstArtNet) + " sets against Art-Net, " + std::to_string (setsAfterXruns) +
                         " within 2 s after the machine's stalls; ";

    // Quarter frames through the short drop-out (freewheel) and none once the long one has
    // run past the freewheel time.
    int inShortGap = 0, afterFreewheel = 0;
    // The 90 ms in which a signal still counts as live, the freewheel time, the outputs' latency
    // (a block and an eighth, the route's period and 4 ms) and a frame.
    const double stopped = 1.0 + 0.09 + 2.2 * std::stod (period) / 48000.0 + 0.004 + 0.04;
    double lastInDropOut = 0.0;
    jack_nframes_t shortGapFrom = 0, shortGapTo = 0;
    for (const auto& m : messages)
    {
        if (isQuarterFrame (m) && inStretch (m, "short drop-out", 0.0))
        {
            shortGapFrom = inShortGap == 0 ? m.frame : shortGapFrom;
            shortGapTo = m.frame;
            ++inShortGap;
        }
        afterFreewheel += isQuarterFrame (m) && (inStretch (m, "long drop-out", stopped) || inStretch (m, "long drop-out 2", stopped));
        if (const auto* s = session.stretchOf (m.frame); isQuarterFrame (m) && s != nullptr && s->name.rfind ("long drop-out", 0) == 0)
            lastInDropOut = std::max (lastInDropOut, (double) (peer.playedAt (m.frame) - (int64_t) s->begin) / 48000.0);
    }
    std::cout << "[ FIGURES  ] the last quarter frame " << lastInDropOut * 1000.0 << " ms into a drop-out (allowed " << stopped * 1000.0
              << " ms)" << std::endl;
    // (Unless the server dropped cycles there: then the route starts afresh and holds some back.)
    if (inShortGap == 0 || !xrunBetween (shortGapFrom, shortGapTo))
    {
        EXPECT_GE (inShortGap, (int) (0.3 * 100) - 4) << "quarter frames go on while freewheeling";
    }
    EXPECT_EQ (afterFreewheel, 0) << "quarter frames stop at no signal";

    // Spacing on the frame grid: at exact speed, a quarter frame apart to within a sample
    // (under varispeed to within a few); the spread around the grid as a figure, beside
    // Art-Net's. Lines are fitted between xruns, which move the frame counter on.
    for (const auto& [name, samplesApart, tolerance] :
         std::vector<std::tuple<std::string, double, double>> { { "25 fps", 48000.0 / 100.0, 1.0 },
                                                                { "29.97 drop-frame", 48000.0 * 1.001 / 120.0, 1.0 },
                                                                { "30 fps", 48000.0 / 120.0, 1.0 },
                                                                { "24 fps", 48000.0 / 96.0, 1.0 },
                                                                { "25 fps at 1.04x", 48000.0 / 104.0, 10.0 } })
    {
        std::vector<double> spread;
        std::vector<double> index, times;
        int offGrid = 0, spacings = 0, settling = 0;
        std::string firstOffGrid;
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
        // Each message against the last one on the grid: one that a late wake-up made late counts
        // once (not as two wrong spacings), and the grid goes on from where it was.
        const JackMidiPeer::Message* previous = nullptr;
        int since = 0; // quarter frames since `previous`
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
                ++since;
                const double apart = (double) (jack_nframes_t) (m.frame - previous->frame);
                ++spacings;
                if (std::abs (apart - since * samplesApart) > tolerance)
                {
                    if (++offGrid <= 3)
                        firstOffGrid += "; a quarter frame " + std::to_string (apart - since * samplesApart) + " samples off the grid at " +
                                        std::to_string ((double) (jack_nframes_t) (m.frame - start) / 48000.0) + " s";
                    if (since < 2)
                        continue; // the next one is held to the grid as it was
                }
            }
            since = 0;
            previous = &m;
            index.push_back ((double) index.size());
            times.push_back ((double) (jack_nframes_t) (m.frame - start) / 48000.0);
        }
        closeRun();
        std::sort (spread.begin(), spread.end());
        std::cout << "[ FIGURES  ] " << name << ": quarter frames through JACK MIDI around the frame grid (" << period
                  << "-sample blocks): " << medianP99Max (spread) << "; " << spacings << " spacings, " << offGrid << " more than "
                  << tolerance << " sample(s) off; " << settling << " within 2 s after an xrun left out" << std::endl;
        // A spontaneous xrun leaves the 2 s after it out; the rest must still show the grid.
        EXPECT_GT (spacings + settling, 100) << name;
        // Here neither the JACK server nor the audio thread runs at real-time priority: a block
        // that comes several milliseconds late now and then makes its messages late too. One
        // in a hundred is allowed for that; a route that missed the grid misses it throughout.
        EXPECT_LE (offGrid * 100, spacings) << name << firstOffGrid;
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

    if (!testing::Test::HasFailure())
        scratch.deleteRecursively();
    else
        std::cout << "kept for a look: " << scratch.getFullPathName() << std::endl;
    if (!tooLittleLeft.empty())
        GTEST_SKIP() << "too much lost to the machine to judge in " << mtcShowRuns << " runs: " << tooLittleLeft;
}

TEST (EndToEnd, MtcThroughJackMidi)
{
    bool repeat = false;
    for (int run = 0; run < mtcShowRuns && (run == 0 || repeat); ++run)
        playTheMtcShow (run, repeat);
}

// Each output's offset in whole frames, through the real app: a standard receiver reads the
// frame playing plus the MTC offset, Art-Net carries it plus its own.
TEST (EndToEnd, OffsetsThroughTheRealApplication)
{
    unsetenv ("DISPLAY");
    for (const auto& [artNetOffset, mtcOffset] : std::vector<std::pair<int, int>> { { -2, 3 }, { 3, -2 }, { -90000, 90000 } })
        // A run in which the server dropped so many cycles that too little is left to judge repeats once.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            SCOPED_TRACE (testing::Message() << "Art-Net " << artNetOffset << ", MTC " << mtcOffset << ", run " << attempt + 1);
            MtcSession session;
            ASSERT_TRUE (session.start()) << "JACK server did not start";
            auto& peer = session.peer;
            session.addSilence ("lead-in", 0.5);
            session.addLtc ("25 fps", FrameRate::fps25, { 10, 0, 0, 0 }, 1.0, 25 * 4);
            session.addSilence ("end", 0.3);

            UdpRecorder udp ("127.0.0.2");
            const auto appLog = session.scratch.getChildFile ("app.log").getFullPathName().toStdString();
            auto app = session.startApp (
                udp, { "--artnet-offset", std::to_string (artNetOffset), "--mtc-offset=" + std::to_string (mtcOffset) }, appLog);
            ASSERT_NE (app, nullptr);
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            udp.take();
            peer.playing.store (true);
            ASSERT_TRUE (waitFor ([&] { return peer.playPos.load() >= peer.play.size(); }, 60));
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            const auto messages = peer.received();
            const auto packets = udp.take();
            EXPECT_TRUE (app->stop());

            StandardReader reader;
            reader.read (messages);
            const auto judged = session.judge (messages, reader, mtcOffset,
                                               // Half a second after a dropped cycle: enough for a quarter frame's tolerance.
                                               [&] (jack_nframes_t f) { return session.xrunBetween (f, f, 0.5); });
            std::cout << "[ FIGURES  ] MTC offset " << mtcOffset << ": a standard receiver's time against the source plus the offset ("
                      << judged.errorMs.size() << " readings, " << judged.leftOut
                      << " after xruns left out): " << figuresOf (judged.errorMs) << std::endl;
            if (judged.errorMs.size() < 10 && attempt == 0)
            {
                std::cout << "[ FIGURES  ] too much lost to the server's dropped cycles to judge: the run repeats" << std::endl;
                continue;
            }
            for (const auto& w : judged.worst)
                ADD_FAILURE() << w;
            EXPECT_EQ (session.holesOfTheApp (messages, reader), 0);
            EXPECT_GE (judged.errorMs.size() + (size_t) judged.leftOut, 40u);
            EXPECT_GE (judged.errorMs.size(), 10u) << judged.leftOut << " readings within 2 s after an xrun: too much lost to judge";

            // Art-Net: the frames played from the lock on (then the freewheel's), moved by its offset.
            const auto* ltc = session.named ("25 fps");
            ASSERT_GT (packets.size(), 80u);
            EXPECT_EQ (toFrameIndex (framesAfter (timecodeOf (packets.front().bytes), -artNetOffset)),
                       toFrameIndex (framesAfter (ltc->start, 3)));
            // Consecutive, but where the server dropped cycles: the input the app read lost them too.
            const double origin = std::chrono::duration<double> (udp.origin.time_since_epoch()).count();
            const auto xrunNear = [&] (double at) { return peer.disturbances.near (at, 0.2, 0.2); };
            for (size_t i = 0; i < packets.size(); ++i)
            {
                const auto carried = timecodeOf (packets[i].bytes);
                ASSERT_TRUE (isValidAt (carried, FrameRate::fps25)) << i;
                if (i > 0 && !xrunNear (packets[i].at + origin))
                {
                    EXPECT_EQ (toFrameIndex (carried), toFrameIndex (framesAfter (timecodeOf (packets[i - 1].bytes), 1))) << i;
                }
            }
            if (!HasFailure())
                session.scratch.deleteRecursively();
            break;
        }
}

namespace
{
// A program with its standard input and output on pipes, each line it prints kept with the
// steady time it was read.
struct Piped
{
    pid_t pid = -1;
    int in = -1;
    std::thread reader;
    std::mutex mutex;
    std::vector<std::pair<double, std::string>> lines;

    explicit Piped (std::vector<std::string> args)
    {
        int toChild[2], fromChild[2];
        if (pipe (toChild) != 0 || pipe (fromChild) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            dup2 (toChild[0], 0);
            dup2 (fromChild[1], 1);
            const int null = open ("/dev/null", O_WRONLY);
            dup2 (null, 2);
            close (toChild[1]);
            close (fromChild[0]);
            Child::execOrExit (args);
        }
        close (toChild[0]);
        close (fromChild[1]);
        in = toChild[1];
        reader = std::thread (
            [this, out = fromChild[0]]
            {
                std::string line;
                char c;
                while (read (out, &c, 1) == 1)
                {
                    if (c != '\n')
                    {
                        line += c;
                        continue;
                    }
                    std::scoped_lock lock (mutex);
                    lines.emplace_back (steadySeconds(), line);
                    line.clear();
                }
                close (out);
            });
    }

    void say (const std::string& text) const
    {
        if (in >= 0) [[maybe_unused]]
            const auto written = write (in, text.data(), text.size());
    }

    std::vector<std::pair<double, std::string>> taken()
    {
        std::scoped_lock lock (mutex);
        return lines;
    }

    ~Piped()
    {
        if (pid > 0)
        {
            say ("quit\n");
            for (int i = 0; i < 50 && waitpid (pid, nullptr, WNOHANG) != pid; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        if (in >= 0)
            close (in);
        if (reader.joinable())
            reader.join();
    }
};
} // namespace

// A real MTC receiver we did not write: xjadeo chases the app's MTC from JACK MIDI, and the
// frame it shows (its remote-control mode reports each one) is the frame the source plays,
// not one or two ahead of it. Its video is a tiny one at the same rate, so that a video frame
// is a frame of timecode.
TEST (EndToEnd, XjadeoShowsTheFramePlaying)
{
    MtcSession session;
    ASSERT_TRUE (session.start()) << "JACK server did not start";
    auto& peer = session.peer;
    const auto video = session.scratch.getChildFile ("black25.avi").getFullPathName().toStdString();
    {
        Child ffmpeg (
            { "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=32x32:r=25:d=40", "-vcodec", "mjpeg", video });
        ASSERT_EQ (ffmpeg.exitStatus (60), 0) << "ffmpeg made no video";
    }
    const int display = freeDisplay();
    ASSERT_GT (display, 0);
    Child xvfb ({ "Xvfb", ":" + std::to_string (display), "-screen", "0", "320x240x24", "-nolisten", "tcp" });
    ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (display)).c_str(), F_OK) == 0; }, 10));

    session.addSilence ("lead-in", 0.5);
    session.addLtc ("25 fps", FrameRate::fps25, { 0, 0, 2, 0 }, 1.0, 25 * 10);
    session.addSilence ("end", 0.3);
    UdpRecorder udp ("127.0.0.2");
    const auto appLog = session.scratch.getChildFile ("app.log").getFullPathName().toStdString();
    unsetenv ("DISPLAY");
    auto app = session.startApp (udp, {}, appLog);
    ASSERT_NE (app, nullptr);

    setenv ("DISPLAY", (":" + std::to_string (display)).c_str(), 1);
    Piped xjadeo ({ "xjadeo", "-R", "-x", "4", "-d", "jack", "-m", "Orvo LTC Monitor MTC:mtc", video });
    unsetenv ("DISPLAY");
    xjadeo.say ("notify frame\nget midiclk\n");
    ASSERT_TRUE (waitFor ([&] { return !xjadeo.taken().empty(); }, 20)) << "xjadeo did not answer";
    std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // its MIDI port connected

    peer.playing.store (true);
    ASSERT_TRUE (waitFor ([&] { return peer.playPos.load() >= peer.play.size(); }, 60));
    const auto lines = xjadeo.taken();
    EXPECT_TRUE (app->stop());

    // Each frame xjadeo shows, against the frame the source played when it said so. With MTC at
    // the source's frame start, xjadeo changes to a frame between a tenth and a half of a frame
    // before it begins (its own reading of the quarter frames, a steady quarter frame early at the
    // median): the frame it shows is the nearest one playing, never the next.
    const auto* ltc = session.named ("25 fps");
    const auto cycles = peer.cycleCount.load();
    std::vector<double> ahead;
    for (const auto& [at, line] : lines)
    {
        const auto p = line.find ("position=");
        if (line.rfind ("@301", 0) != 0 || p == std::string::npos)
            continue;
        const double shown = std::stod (line.substr (p + 9));
        // The play buffer's position at that moment, from the peer's cycles.
        size_t c = 0;
        while (c + 1 < cycles && peer.cycles[c + 1].at <= at)
            ++c;
        const double played = (double) peer.cycles[c].played + (at - peer.cycles[c].at) * 48000.0;
        // Only while the LTC has run a second (locked) and before it ends.
        if (played < (double) ltc->frameStarts[25] || played >= (double) ltc->end)
            continue;
        const auto k = std::upper_bound (ltc->frameStarts.begin(), ltc->frameStarts.end(), (size_t) played) - ltc->frameStarts.begin() - 1;
        const double playing = toFrameIndex (ltc->start) + (double) k +
                               (played - (double) ltc->frameStarts[(size_t) k]) / (double) (ltc->frameStarts[1] - ltc->frameStarts[0]);
        ahead.push_back (shown - playing);
    }
    ASSERT_GT (ahead.size(), 100u) << "xjadeo reported too few frames: " << lines.size() << " lines";
    std::sort (ahead.begin(), ahead.end());
    const double median = ahead[ahead.size() / 2];
    const auto aheadByMore = std::count_if (ahead.begin(), ahead.end(), [] (double a) { return a > 0.5; });
    std::cout << "[ FIGURES  ] xjadeo's frame against the frame playing: median " << median << ", from " << ahead.front() << " to "
              << ahead.back() << " frames (" << ahead.size() << " frames shown, " << aheadByMore << " more than half a frame ahead)"
              << std::endl;
    EXPECT_LE (median, 0.5) << "xjadeo shows a frame ahead of the one playing";
    EXPECT_GE (median, -2.0) << "xjadeo lags the frame playing";
    EXPECT_LE (aheadByMore * 20, (long) ahead.size());

    if (!HasFailure())
        session.scratch.deleteRecursively();
}

namespace
{
// How far from the source's frame start the outputs leave, through the real app on a JACK
// dummy server of `period` samples: every Art-Net packet (the kernel's receive stamp) and every
// MTC piece 0 and full frame (the JACK frame the route placed it on), against the JACK time at
// which the playing client began the frame they carry, in ms, for each LTC stretch by name.
// Each stretch's first second (the lock) and the time around each xrun are left out.
struct FromFrameStart
{
    std::map<std::string, std::vector<double>> artNetMs, mtcMs;
    std::map<std::string, std::vector<double>> fullFrameMs; // the full frames among mtcMs
    // Art-Net against the playing client's wake-up in the cycle that played the frame's start (the
    // steady clock; late by that client's own wake-up jitter) instead of the server's cycle time.
    std::map<std::string, std::vector<double>> artNetFromWakeMs;
    // The playing client's wake-up (steady clock) less the server's time of its cycle, median over
    // the stretch, less the same over the first stretch: where the server's cycle times (which it
    // smooths) drift from when its cycles really ran, the Art-Net figure drifts with them.
    std::map<std::string, double> serverTimeDriftMs;
    int xruns = 0;
    bool ran = false;
};

FromFrameStart playAndMeasureFromFrameStart (const std::string& period, const std::vector<std::pair<std::string, double>>& stretches,
                                             const std::vector<std::string>& appArgs)
{
    FromFrameStart out;
    setenv ("ORVO_E2E_PERIOD", period.c_str(), 1);
    MtcSession session;
    EXPECT_TRUE (session.start()) << "JACK server did not start";
    auto& peer = session.peer;
    session.addSilence ("lead-in", 1.0);
    for (size_t i = 0; i < stretches.size(); ++i)
    {
        if (i > 0)
            session.addSilence ("gap", 1.5);
        session.addLtc (stretches[i].first, FrameRate::fps25, { (int) i + 1, 0, 0, 0 }, stretches[i].second, 25 * 12);
    }
    session.addSilence ("end", 0.5);

    UdpRecorder udp ("127.0.0.2");
    const auto appLog = session.scratch.getChildFile ("app.log").getFullPathName().toStdString();
    auto app = session.startApp (udp, appArgs, appLog);
    if (app == nullptr)
        return out;
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    udp.take();
    peer.playing.store (true);
    EXPECT_TRUE (waitFor ([&] { return peer.playPos.load() >= peer.play.size(); }, 90));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto messages = peer.received();
    const auto packets = udp.take();
    // The kernel's stamps are of the real-time clock, the server's times of its own.
    timespec realNow {};
    clock_gettime (CLOCK_REALTIME, &realNow);
    const double realMinusJack = (double) realNow.tv_sec + (double) realNow.tv_nsec * 1e-9 - (double) jack_get_time() * 1e-6;
    const double realMinusSteady = (double) realNow.tv_sec + (double) realNow.tv_nsec * 1e-9 - steadySeconds();
    EXPECT_TRUE (app->stop());
    out.xruns = peer.xruns.load();
    out.ran = !packets.empty() && !messages.empty();

    StandardReader reader;
    reader.read (messages);
    double firstMedian = 0.0;
    for (const auto& [name, speed] : stretches)
    {
        const auto* s = session.named (name);
        // Frames from the stretch's second second on, not within 2 s after an xrun nor in the
        // half second before its report (the stalled cycles themselves).
        const auto judged = [&] (double playSample)
        {
            if (playSample < (double) s->begin + 48000.0)
                return false;
            const double at = peer.steadySecondsOfPlayed ((size_t) playSample);
            for (const double t : peer.disturbances.all())
                if (at - t > -0.5 && at - t < 2.0)
                    return false;
            return true;
        };
        {
            std::vector<double> wakeLessServer;
            for (size_t c = 0; c < peer.cycleCount.load(); ++c)
                if (peer.cycles[c].played >= s->begin && peer.cycles[c].played < s->end && peer.cycles[c].micros != 0)
                    wakeLessServer.push_back ((peer.cycles[c].at - (double) peer.cycles[c].micros * 1e-6) * 1000.0);
            std::sort (wakeLessServer.begin(), wakeLessServer.end());
            const double median = wakeLessServer.empty() ? 0.0 : wakeLessServer[wakeLessServer.size() / 2];
            if (name == stretches.front().first)
                firstMedian = median;
            out.serverTimeDriftMs[name] = median - firstMedian;
        }
        auto& artNet = out.artNetMs[name];
        for (const auto& d : packets)
            if (d.kernelStamp > 0.0)
                if (const auto begins = s->startOf (timecodeOf (d.bytes)); begins && judged (*begins))
                {
                    artNet.push_back ((d.kernelStamp - realMinusJack - peer.jackSecondsOfPlayed ((size_t) *begins)) * 1000.0);
                    out.artNetFromWakeMs[name].push_back (
                        (d.kernelStamp - realMinusSteady - peer.steadySecondsOfPlayed ((size_t) *begins)) * 1000.0);
                }
        auto& mtc = out.mtcMs[name];
        for (const auto& r : reader.readings)
        {
            // A full frame carries the frame that begins as it leaves, a set of eight the frame
            // in which its piece 0 left (shown plus two once piece 7 is in).
            const auto& first = messages[r.fullFrame ? r.message : r.message - 7];
            const auto begins = s->startOf (r.fullFrame ? r.shown : framesAfter (r.shown, -2, r.rate));
            if (begins && judged (*begins))
            {
                mtc.push_back (((double) peer.playedAt (first.frame) - *begins) / 48.0);
                if (r.fullFrame)
                    out.fullFrameMs[name].push_back (mtc.back());
            }
        }
        std::sort (artNet.begin(), artNet.end());
        std::sort (out.artNetFromWakeMs[name].begin(), out.artNetFromWakeMs[name].end());
        std::sort (mtc.begin(), mtc.end());
    }
    session.scratch.deleteRecursively();
    return out;
}

double medianOf (const std::vector<double>& sorted) { return sorted.empty() ? std::nan ("") : sorted[sorted.size() / 2]; }

// Median, p99 of the distance from the frame start, and the range.
std::string fromFrameStartFigures (const std::vector<double>& sorted)
{
    if (sorted.empty())
        return "none";
    std::vector<double> off;
    for (double x : sorted)
        off.push_back (std::abs (x));
    std::sort (off.begin(), off.end());
    const double p99 = off[std::min (off.size() - 1, (size_t) (0.99 * (double) off.size()))];
    return "median " + std::to_string (medianOf (sorted)) + " ms, p99 off " + std::to_string (p99) + " ms, " +
           std::to_string (sorted.front()) + " to " + std::to_string (sorted.back()) + " ms (" + std::to_string (sorted.size()) + ")";
}
} // namespace

// Each output's trim moves it from the source's frame start by that many ms, and no further:
// Art-Net later, MTC earlier (made further ahead for it).
TEST (EndToEnd, TrimsMoveEachOutputFromTheSourcesFrameStart)
{
    unsetenv ("DISPLAY");
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto m = playAndMeasureFromFrameStart ("512", { { "1.00x", 1.0 } }, { "--artnet-trim", "20", "--mtc-trim=-7" });
        // Art-Net against the playing client's wake-ups: in a run with many xruns the server's
        // smoothed cycle times drift from when its cycles ran by more than the bound.
        const auto& artNet = m.artNetFromWakeMs.at ("1.00x");
        const auto& mtc = m.mtcMs.at ("1.00x");
        std::cout << "[ FIGURES  ] trimmed Art-Net +20 ms: " << fromFrameStartFigures (artNet)
                  << "; MTC -7 ms: " << fromFrameStartFigures (mtc) << "; JACK xruns " << m.xruns << std::endl;
        if (attempt == 0 && (artNet.size() < 50 || mtc.size() < 20))
        {
            std::cout << "[ FIGURES  ] too much lost to the server's dropped cycles to judge: the run repeats" << std::endl;
            continue;
        }
        ASSERT_GE (artNet.size(), 50u) << "too much lost to judge";
        ASSERT_GE (mtc.size(), 20u) << "too much lost to judge";
        // Each within the millisecond the README promises of the source's frame start, trimmed:
        // Art-Net by the kernel's stamp, MTC placed on its JACK frame.
        EXPECT_NEAR (medianOf (artNet), 20.0, 1.0);
        EXPECT_NEAR (medianOf (mtc), -7.0, 1.0);
        break;
    }
}

// The same by JACK period and at 1.04x, as figures: a benchmark, which holds no timing (run it
// with benchmarks/output-timing.sh).
TEST (OutputTiming, DISABLED_FromTheSourcesFrameStart)
{
    unsetenv ("DISPLAY");
    const char* periods = getenv ("ORVO_TIMING_PERIODS") != nullptr ? getenv ("ORVO_TIMING_PERIODS") : "64 256 1024";
    for (const auto& period : juce::StringArray::fromTokens (periods, " ", ""))
    {
        const auto m = playAndMeasureFromFrameStart (period.toStdString(), { { "1.00x", 1.0 }, { "1.04x", 1.04 } }, {});
        for (const char* name : { "1.00x", "1.04x" })
            std::cout << "[ FIGURES  ] period " << period << ", " << name << ": Art-Net " << fromFrameStartFigures (m.artNetMs.at (name))
                      << "; MTC piece 0 / full frame " << fromFrameStartFigures (m.mtcMs.at (name)) << "; JACK xruns in the run " << m.xruns
                      << "; the server's cycle times against its client's wake-ups moved " << m.serverTimeDriftMs.at (name)
                      << " ms; Art-Net against the client's wake-up " << fromFrameStartFigures (m.artNetFromWakeMs.at (name))
                      << "; of MTC, full frames "
                      << fromFrameStartFigures (m.fullFrameMs.count (name) > 0 ? m.fullFrameMs.at (name) : std::vector<double> {})
                      << std::endl;
        // Figures only; that the outputs ran at all is all it holds (a busy server may leave little to measure).
        EXPECT_TRUE (m.ran) << "period " << period << ": the outputs must run to be measured";
    }
}
