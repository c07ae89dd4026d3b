#pragma once

// What the end-to-end tests share: child processes, a JACK client that plays LTC and records
// the app's output, a UDP recorder with the kernel's stamps, the saved settings, figures.
#include "../FakeMidiOutputs.h"
#include "../KernelTimestamps.h"
#include "../LineSpread.h"
#include "../LtcPeer.h"
#include "../SetParameter.h"
#include "bridge/ArtNetPacket.h"
#include "bridge/EventScheduling.h"
#include "core/MonitorProcessor.h"
#include "timecode/TimecodeText.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#ifndef ORVO_APP_PATH
#error "ORVO_APP_PATH must name the standalone binary"
#endif

namespace e2e
{
using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

// A JACK server with its dummy driver at 48 kHz, as users run theirs: with real-time scheduling
// where the system grants it (root, or an rtprio limit), so that the audio graph keeps its
// cycles while other work runs beside the tests; without it elsewhere.
inline std::vector<std::string> jackdCommand (const std::string& server, const std::string& period)
{
    static const bool realtime = []
    {
        bool granted = false;
        std::thread probe (
            [&granted]
            {
                sched_param p {};
                p.sched_priority = 1;
                granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
            });
        probe.join();
        return granted;
    }();
    return { "jackd", realtime ? "--realtime" : "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", period };
}

// A child process that is always ended: SIGTERM, then SIGKILL.
class Child
{
public:
    explicit Child (std::vector<std::string> args, const std::string& logFile = "/dev/null")
    {
        pid = fork();
        if (pid == 0)
        {
            const int fd = open (logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0)
            {
                dup2 (fd, 1);
                dup2 (fd, 2);
            }
            execOrExit (args);
        }
    }

    // In a forked child: becomes the program, or ends with status 127.
    [[noreturn]] static void execOrExit (std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        execvp (argv[0], argv.data());
        _exit (127);
    }

    ~Child() { stop(); }
    Child (const Child&) = delete;

    // The exit status once the process ends by itself within the time-out; -1 otherwise.
    int exitStatus (double timeoutSeconds = 10.0)
    {
        const auto t0 = Clock::now();
        while (pid > 0 && secondsSince (t0) < timeoutSeconds)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return -1;
    }
    Child& operator= (const Child&) = delete;

    // Returns true when the process ended within the time-out after SIGTERM.
    bool stop (double timeoutSeconds = 10.0)
    {
        if (pid <= 0)
            return true;
        kill (pid, SIGTERM);
        const auto t0 = Clock::now();
        while (secondsSince (t0) < timeoutSeconds)
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
        return false;
    }

    pid_t pid = -1;
};

template <typename Predicate>
bool waitFor (Predicate done, double seconds)
{
    const auto t0 = Clock::now();
    while (secondsSince (t0) < seconds)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return done();
}

// Where the machine, not the app, disturbed the audio graph: cycles the JACK server reported
// lost (xruns), and cycles that began more than half a period (and 2 ms) after their time, which
// a stalled machine makes without a report (the driver runs late, then catches up). What the
// app does in the seconds after either is the machine's, and the tests leave it out. Written on
// JACK's threads, read by the test's.
class Disturbances
{
public:
    void note (double at) noexcept
    {
        if (const size_t i = count.fetch_add (1); i < times.size())
            times[i].store (at);
    }

    // From a client's process callback, once per cycle (that thread's own state).
    void cycleBegan (double now, double periodSeconds) noexcept
    {
        if (lastCycleAt > 0.0 && now - (lastCycleAt + lastPeriod) > 0.5 * lastPeriod + 0.002)
        {
            note (now);
            lateCycles.fetch_add (1);
        }
        lastCycleAt = now;
        lastPeriod = periodSeconds;
    }

    // Whether one lies from `before` seconds before the steady time `at` to `after` seconds after it.
    bool near (double at, double before, double after) const
    {
        for (double t : all())
            if (t >= at - before && t <= at + after)
                return true;
        return false;
    }
    std::vector<double> all() const
    {
        std::vector<double> out;
        for (size_t i = 0; i < std::min (count.load(), times.size()); ++i)
            out.push_back (times[i].load());
        std::sort (out.begin(), out.end());
        return out;
    }
    int late() const { return lateCycles.load(); }

private:
    std::array<std::atomic<double>, 4096> times {};
    std::atomic<size_t> count { 0 };
    std::atomic<int> lateCycles { 0 };
    double lastCycleAt = 0.0, lastPeriod = 0.0;
};

// Deactivates and closes a JACK client of the test's. A server that hangs (one whose other client
// was killed in the middle of a cycle) would hold the test there for good, and the whole test
// command with it: the run stops with a reason instead.
inline void closeJackClient (jack_client_t* client)
{
    auto closing = std::async (std::launch::async,
                               [client]
                               {
                                   jack_deactivate (client);
                                   jack_client_close (client);
                               });
    if (closing.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        std::fprintf (stderr, "the JACK server did not let the test's client go within 10 s: it hangs; the run stops here\n");
        std::fflush (stderr);
        std::_Exit (3);
    }
}

// Our JACK client: plays a prepared LTC buffer and records the app's output.
struct JackPeer
{
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::vector<float> play;
    std::vector<float> recorded;
    std::atomic<bool> playing { false };
    std::atomic<size_t> playPos { 0 };
    std::atomic<size_t> recordPos { 0 };
    std::atomic<int> xruns { 0 }; // audio cycles the JACK server reported lost
    Disturbances disturbances;
    std::atomic<bool> serverGone { false };
    // When the sample at `watchPosition` of what is played reached the app's input: the time of
    // its cycle plus its place in it (seconds since `origin`).
    std::atomic<size_t> watchPosition { 0 };
    std::atomic<double> watchedAt { -1.0 };
    Clock::time_point origin = Clock::now();
    // While playing: each cycle's first played position and the time the server gives that
    // cycle (its driver's clock, microseconds of the monotonic clock).
    std::vector<size_t> cyclePosition = std::vector<size_t> (100000);
    std::vector<jack_time_t> cycleMicros = std::vector<jack_time_t> (100000);
    std::atomic<size_t> cycles { 0 };

    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<JackPeer*> (arg);
        self.disturbances.cycleBegan (steadySeconds(), n / (double) jack_get_sample_rate (self.client));
        auto* o = static_cast<float*> (jack_port_get_buffer (self.out, n));
        const auto* r = static_cast<const float*> (jack_port_get_buffer (self.in, n));
        size_t p = self.playPos.load();
        const size_t watch = self.watchPosition.load();
        if (self.playing.load() && watch >= p && watch < p + n && self.watchedAt.load() < 0.0)
            self.watchedAt.store (secondsSince (self.origin) + (double) (watch - p) / jack_get_sample_rate (self.client));
        jack_nframes_t frames = 0;
        jack_time_t now = 0, next = 0;
        float periodMicros = 0.0f;
        if (const auto c = self.cycles.load(); self.playing.load() && c < self.cycleMicros.size() &&
                                               jack_get_cycle_times (self.client, &frames, &now, &next, &periodMicros) == 0)
        {
            self.cyclePosition[c] = p;
            self.cycleMicros[c] = now;
            self.cycles.store (c + 1);
        }
        for (jack_nframes_t i = 0; i < n; ++i)
            o[i] = (self.playing.load (std::memory_order_relaxed) && p < self.play.size()) ? self.play[p++] : 0.0f;
        self.playPos.store (p);
        size_t w = self.recordPos.load();
        for (jack_nframes_t i = 0; i < n && w < self.recorded.size(); ++i)
            self.recorded[w++] = r[i];
        self.recordPos.store (w);
        return 0;
    }

    bool open()
    {
        client = jack_client_open ("orvo-e2e", JackNoStartServer, nullptr);
        if (client == nullptr)
            return false;
        out = jack_port_register (client, "ltc", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register (client, "rec", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        recorded.assign ((size_t) jack_get_sample_rate (client) * 40, 0.0f);
        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (
            client,
            [] (void* arg)
            {
                auto& self = *static_cast<JackPeer*> (arg);
                self.disturbances.note (steadySeconds());
                ++self.xruns;
                return 0;
            },
            this);
        jack_on_shutdown (
            client, [] (void* arg) { static_cast<JackPeer*> (arg)->serverGone.store (true); }, this);
        return out != nullptr && in != nullptr && jack_activate (client) == 0;
    }

    bool connectTo (const char* appIn, const char* appOut)
    {
        // Already connected (EEXIST) counts as done, so the call can be retried.
        const auto connect = [this] (const char* from, const char* to)
        {
            const int result = jack_connect (client, from, to);
            return result == 0 || result == EEXIST;
        };
        // The LTC comes from this client alone: the server's capture ports the app listens to
        // first come off its inputs, or it would take their latency (a period) for its source's.
        const std::string app = std::string (appIn).substr (0, std::string (appIn).find (':'));
        const auto offCapture = [&]
        {
            for (const char* capture : { "system:capture_1", "system:capture_2" })
                for (const char* input : { ":in_1", ":in_2" })
                    jack_disconnect (client, capture, (app + input).c_str());
        };
        offCapture();
        const bool connected = connect (jack_port_name (out), appIn) && connect (appOut, jack_port_name (in));
        // The app may connect its device's ports a moment after they appear.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        offCapture();
        return connected;
    }

    bool hasPort (const char* name) const { return jack_port_by_name (client, name) != nullptr; }

    // Whether the graph lost cycles or ran late from `before` seconds before the steady time `at`
    // to `after` seconds after it.
    bool xrunNear (double at, double before, double after) const { return disturbances.near (at, before, after); }

    // The app registers its ports one by one; all four mean it is ready.
    bool appReady() const
    {
        for (const char* p : { "Orvo LTC Monitor:in_1", "Orvo LTC Monitor:in_2", "Orvo LTC Monitor:out_1", "Orvo LTC Monitor:out_2" })
            if (!hasPort (p))
                return false;
        return true;
    }

    ~JackPeer()
    {
        // A client whose server went away is left alone: the library can't end it any more.
        if (client != nullptr && !serverGone.load())
            closeJackClient (client);
    }
};

struct Datagram
{
    double at; // seconds since the recorder's origin, when it read the datagram
    std::vector<uint8_t> bytes;
    double kernelStamp = 0.0; // when it reached the socket (real-time clock), 0 if unknown
};

// Receives datagrams on its own thread with their arrival times.
struct UdpRecorder
{
    juce::DatagramSocket socket;
    std::thread thread;
    std::atomic<bool> quit { false };
    std::mutex mutex;
    std::vector<Datagram> received;
    Clock::time_point origin = Clock::now();

    explicit UdpRecorder (const juce::String& address)
    {
        EXPECT_TRUE (socket.bindToPort (0, address));
        kernelstamps::enable (socket.getRawSocketHandle());
        thread = std::thread (
            [this]
            {
                uint8_t buffer[128];
                while (!quit.load())
                {
                    if (socket.waitUntilReady (true, 50) != 1)
                        continue;
                    double stamp = 0.0;
                    const int n = kernelstamps::receive (socket.getRawSocketHandle(), buffer, sizeof (buffer), stamp);
                    if (n > 0)
                    {
                        std::scoped_lock lock (mutex);
                        received.push_back ({ secondsSince (origin), std::vector<uint8_t> (buffer, buffer + n), stamp });
                    }
                }
            });
    }

    ~UdpRecorder()
    {
        quit.store (true);
        thread.join();
    }

    std::vector<Datagram> take()
    {
        std::scoped_lock lock (mutex);
        auto out = received;
        received.clear();
        return out;
    }
};

inline Timecode timecodeOf (const std::vector<uint8_t>& p) { return { p[17], p[16], p[15], p[14] }; }

// Art-Net packets held to one frame apart, told apart from where the JACK server dropped
// cycles: the input the app read lost them too, so the source's frames jump for the app as
// well; it freewheels on, then locks to what comes in (three frames, a jump). A packet that
// arrived from 0.1 s before an xrun to 0.6 s after it is left out; a break there is the
// server's. Fewer than 20 packets, or than 40 % of them, judged: too much was lost to judge.
struct ConsecutiveJudgement
{
    size_t judged = 0, leftOut = 0;
    int faults = 0, atXruns = 0;
    std::string firstFault;

    bool tooMuchLost() const { return judged < 20 || judged * 5 < (judged + leftOut) * 2; }
    std::string summary() const
    {
        return std::to_string (judged) + " packets judged, " + std::to_string (leftOut) + " near xruns left out (" +
               std::to_string (atXruns) + " breaks there)";
    }
};

inline ConsecutiveJudgement judgeConsecutive (const std::vector<Datagram>& packets, const JackPeer& peer, Clock::time_point origin,
                                              FrameRate rate = FrameRate::fps25)
{
    ConsecutiveJudgement j;
    const double originSeconds = std::chrono::duration<double> (origin.time_since_epoch()).count();
    for (size_t i = 0; i < packets.size(); ++i)
    {
        const bool nearXrun = peer.xrunNear (originSeconds + packets[i].at, 0.6, 0.1);
        (nearXrun ? j.leftOut : j.judged) += 1;
        if (i == 0 || toFrameIndex (timecodeOf (packets[i].bytes), rate) ==
                          toFrameIndex (framesAfter (timecodeOf (packets[i - 1].bytes), 1, rate), rate))
            continue;
        if (nearXrun)
        {
            ++j.atXruns;
            continue;
        }
        if (++j.faults == 1)
            j.firstFault = "packet " + std::to_string (i) + ": " + formatTimecode (timecodeOf (packets[i - 1].bytes), rate) + " then " +
                           formatTimecode (timecodeOf (packets[i].bytes), rate);
    }
    return j;
}

// Plays LTC into the app after a lead-in of silence (the ports appear before the processor
// is attached to the device) for `ms`, and returns the datagrams that arrived meanwhile.
inline std::vector<Datagram> playAndCollect (JackPeer& peer, UdpRecorder& udp, const std::vector<float>& ltc, int ms)
{
    peer.play = std::vector<float> (24000, 0.0f);
    peer.play.insert (peer.play.end(), ltc.begin(), ltc.end());
    peer.playPos.store (0);
    udp.take();
    peer.playing.store (true);
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    peer.playing.store (false);
    return udp.take();
}

// Plays LTC that starts at `from` and collects the packets of its frames (those before are the
// freewheel of what played before), held to one frame apart. A run in which the server dropped
// so many cycles that too little is left to judge repeats once.
struct JudgedRun
{
    std::vector<Datagram> packets;
    // A repeat starts where the first run's LTC left the input's polarity: its first frame may be lost.
    bool repeated = false;
};

inline JudgedRun playAndJudge (JackPeer& peer, UdpRecorder& udp, const std::vector<float>& ltc, int ms, Timecode from, FrameRate rate,
                               const std::string& what)
{
    JudgedRun run;
    auto& packets = run.packets;
    ConsecutiveJudgement judged;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        run.repeated = attempt > 0;
        if (attempt > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // the holdover of the first run
        packets.clear();
        for (auto& d : playAndCollect (peer, udp, ltc, ms))
            if (toFrameIndex (timecodeOf (d.bytes), rate) >= toFrameIndex (from, rate))
                packets.push_back (std::move (d));
        judged = judgeConsecutive (packets, peer, udp.origin, rate);
        std::cout << "[ FIGURES  ] " << what << ", run " << attempt + 1 << ": " << judged.summary() << std::endl;
        if (!judged.tooMuchLost())
            break;
        std::cout << "[ FIGURES  ] too much lost to the server's dropped cycles to judge"
                  << (attempt == 0 ? ": the run repeats" : " on the second run either") << std::endl;
    }
    EXPECT_FALSE (judged.tooMuchLost()) << what << ": too much lost to judge in both runs: " << judged.summary();
    EXPECT_EQ (judged.faults, 0) << what << ": " << judged.firstFault;
    return run;
}

// Whether the server dropped cycles around a packet's arrival (as the judgement above reads it).
inline bool nearXrun (const JackPeer& peer, const UdpRecorder& udp, const Datagram& d)
{
    return peer.xrunNear (std::chrono::duration<double> (udp.origin.time_since_epoch()).count() + d.at, 0.6, 0.1);
}

inline std::string medianP99Max (const std::vector<double>& sortedMs)
{
    if (sortedMs.empty())
        return "none";
    return "median " + std::to_string (linespread::share (sortedMs, 0.5)) + " ms, p99 " +
           std::to_string (linespread::share (sortedMs, 0.99)) + " ms, max " + std::to_string (sortedMs.back()) + " ms";
}

inline int freeDisplay()
{
    for (int n = 90; n < 300; ++n)
        if (access (("/tmp/.X11-unix/X" + std::to_string (n)).c_str(), F_OK) != 0 &&
            access (("/tmp/.X" + std::to_string (n) + "-lock").c_str(), F_OK) != 0)
            return n;
    return -1;
}

// A TCP port nobody listens on now.
inline int freeTcpPort()
{
    juce::StreamingSocket probe;
    if (!probe.createListener (0, "127.0.0.1"))
        return 0;
    const int port = probe.getBoundPort();
    probe.close();
    return port;
}

// CPU seconds (user and system) from the text of a /proc .../stat file; 0 if unreadable.
inline double cpuSecondsOfStat (const std::string& content)
{
    const auto afterName = content.rfind (')');
    if (afterName == std::string::npos)
        return 0.0;
    std::istringstream fields (content.substr (afterName + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i)
    {
        fields >> f;
        if (i == 14)
            utime = std::stoull (f);
        if (i == 15)
            stime = std::stoull (f);
    }
    return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
}

inline std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline std::pair<double, long> cpuSecondsAndRssAnonKb (pid_t pid)
{
    long rssAnon = -1;
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("RssAnon:", 0) == 0)
            rssAnon = std::stol (line.substr (8));
    return { cpuSecondsOfStat (readFile ("/proc/" + std::to_string (pid) + "/stat")), rssAnon };
}

// CPU seconds of each thread of a process, by thread id, with the thread's name.
inline std::map<std::string, std::pair<std::string, double>> threadCpuSeconds (pid_t pid)
{
    std::map<std::string, std::pair<std::string, double>> out;
    const juce::File tasks ("/proc/" + std::to_string (pid) + "/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        const auto content = readFile ((task.getFullPathName() + "/stat").toStdString());
        const auto open = content.find ('('), close = content.rfind (')');
        if (open != std::string::npos && close != std::string::npos)
            out[task.getFileName().toStdString()] = { content.substr (open + 1, close - open - 1), cpuSecondsOfStat (content) };
    }
    return out;
}

// The app's window photographed (the screen where it cannot be found): it shows LTC LOCKED. Where
// ORVO_TEST_ARTEFACTS names a folder, the picture is kept there as window.png (the README's).
inline bool screenshotShowsLocked (const std::string& display, const std::string& path)
{
    std::string window = "root";
    if (FILE* search =
            popen (("DISPLAY=" + display + " xdotool search --onlyvisible --name '^Orvo LTC Monitor$' 2>/dev/null").c_str(), "r"))
    {
        char id[64] = {};
        if (fgets (id, sizeof (id), search) != nullptr && std::atol (id) > 0)
            window = std::to_string (std::atol (id));
        pclose (search);
    }
    Child shot ({ "import", "-display", display, "-window", window, path });
    waitpid (shot.pid, nullptr, 0);
    shot.pid = -1;
    if (const char* artefacts = std::getenv ("ORVO_TEST_ARTEFACTS"); artefacts != nullptr && *artefacts != 0)
        juce::File (path).copyFileTo (juce::File (artefacts).getChildFile ("window.png"));
    const auto image = juce::ImageFileFormat::loadFrom (juce::File (path));
    if (!image.isValid())
        return false;
    int matches = 0;
    const juce::Colour locked (0xFF41EBA0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - locked.getRed()) + std::abs (c.getGreen() - locked.getGreen()) +
                    std::abs (c.getBlue() - locked.getBlue()) <
                12)
                ++matches;
        }
    return matches > 20;
}
// Restores the processor state kept in a settings file into a fresh processor.
struct SavedSettings
{
    FakeMidiOutputs midi;
    MonitorProcessor p { midi, orvoltc::OutputBridge::Start::never };
    bool restored = false;
    bool muteInputSaved = true;
    bool windowPositionSaved = false;

    explicit SavedSettings (const juce::File& file)
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile saved (file, options);
        juce::MemoryBlock block;
        restored = saved.isValidFile() && block.fromBase64Encoding (saved.getValue ("filterState")) && block.getSize() > 0;
        if (restored)
            p.setStateInformation (block.getData(), (int) block.getSize());
        muteInputSaved = saved.getBoolValue ("shouldMuteInput", true);
        windowPositionSaved = saved.containsKey ("windowX");
    }

    float value (const char* id) const { return p.parameters.getRawParameterValue (id)->load(); }
};

// Clicks a point of the app's window, in the window's own coordinates.
inline bool clickInAppWindow (int x, int y)
{
    FILE* search = popen ("xdotool search --onlyvisible --name '^Orvo LTC Monitor$' 2>/dev/null", "r");
    if (search == nullptr)
        return false;
    char id[64] = {};
    const bool found = fgets (id, sizeof (id), search) != nullptr;
    pclose (search);
    if (!found)
        return false;
    Child click (
        { "xdotool", "mousemove", "--window", std::to_string (std::atol (id)), std::to_string (x), std::to_string (y), "click", "1" });
    int status = 0;
    waitpid (click.pid, &status, 0);
    click.pid = -1;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace e2e
