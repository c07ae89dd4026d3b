// The whole road of an LTC frame through real parts: Xvfb, a JACK server with its
// dummy driver, the real standalone binary, LTC from libltc on its input, Art-Net
// on loopback and its regenerated output recorded and decoded by libltc.
#include "../FakeMidiOutputs.h"
#include "../KernelTimestamps.h"
#include "../LineSpread.h"
#include "../LtcPeer.h"
#include "../SetParameter.h"
#include "bridge/ArtNetPacket.h"
#include "core/MonitorProcessor.h"
#include "ltc/TimecodeText.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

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
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#ifndef ORVO_APP_PATH
#error "ORVO_APP_PATH must name the standalone binary"
#endif

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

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
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            execvp (argv[0], argv.data());
            _exit (127);
        }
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
                ++static_cast<JackPeer*> (arg)->xruns;
                return 0;
            },
            this);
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
        return connect (jack_port_name (out), appIn) && connect (appOut, jack_port_name (in));
    }

    bool hasPort (const char* name) const { return jack_port_by_name (client, name) != nullptr; }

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
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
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

Timecode timecodeOf (const std::vector<uint8_t>& p) { return { p[17], p[16], p[15], p[14] }; }

// Plays LTC into the app after a lead-in of silence (the ports appear before the processor
// is attached to the device) for `ms`, and returns the datagrams that arrived meanwhile.
std::vector<Datagram> playAndCollect (JackPeer& peer, UdpRecorder& udp, const std::vector<float>& ltc, int ms)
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

std::string medianP99Max (const std::vector<double>& sortedMs)
{
    if (sortedMs.empty())
        return "none";
    return "median " + std::to_string (linespread::share (sortedMs, 0.5)) + " ms, p99 " +
           std::to_string (linespread::share (sortedMs, 0.99)) + " ms, max " + std::to_string (sortedMs.back()) + " ms";
}

int freeDisplay()
{
    for (int n = 90; n < 300; ++n)
        if (access (("/tmp/.X11-unix/X" + std::to_string (n)).c_str(), F_OK) != 0 &&
            access (("/tmp/.X" + std::to_string (n) + "-lock").c_str(), F_OK) != 0)
            return n;
    return -1;
}

// CPU seconds (user and system) from the text of a /proc .../stat file; 0 if unreadable.
double cpuSecondsOfStat (const std::string& content)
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

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::pair<double, long> cpuSecondsAndRssAnonKb (pid_t pid)
{
    long rssAnon = -1;
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("RssAnon:", 0) == 0)
            rssAnon = std::stol (line.substr (8));
    return { cpuSecondsOfStat (readFile ("/proc/" + std::to_string (pid) + "/stat")), rssAnon };
}

// CPU seconds of each thread of a process, by thread id, with the thread's name.
std::map<std::string, std::pair<std::string, double>> threadCpuSeconds (pid_t pid)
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

bool screenshotShowsLocked (const std::string& display, const std::string& path)
{
    Child shot ({ "import", "-display", display, "-window", "root", path });
    waitpid (shot.pid, nullptr, 0);
    shot.pid = -1;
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
bool clickInAppWindow (int x, int y)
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
} // namespace

TEST (EndToEnd, LtcThroughTheRealApplication)
{
    const auto scratch = juce::File::createTempFile ("orvo-e2e");
    ASSERT_TRUE (scratch.createDirectory());
    const auto home = scratch.getChildFile ("home");
    const auto settingsFile = home.getChildFile (".config").getChildFile ("Orvo LTC Monitor.settings");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());

    const int displayNumber = freeDisplay();
    ASSERT_GT (displayNumber, 0);
    const std::string display = ":" + std::to_string (displayNumber);
    const std::string server = "orvo-e2e-" + std::to_string (getpid());
    setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv ("DISPLAY", display.c_str(), 1);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    Child xvfb ({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (displayNumber)).c_str(), F_OK) == 0; }, 10));
    // The JACK period: 512 samples, or ORVO_E2E_PERIOD for figures at other block sizes.
    const std::string period = getenv ("ORVO_E2E_PERIOD") != nullptr ? getenv ("ORVO_E2E_PERIOD") : "512";
    Child jackd ({ "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", period });

    JackPeer peer;
    ASSERT_TRUE (waitFor ([&] { return peer.open(); }, 10)) << "JACK server did not start";

    // Settings as a user would leave them: REGEN output, Art-Net on towards our receiver.
    UdpRecorder udp ("127.0.0.2");
    {
        FakeMidiOutputs midi;
        MonitorProcessor p (midi, orvoltc::OutputBridge::Start::never);
        auto set = [&] (const char* id, float v) { setParameter (p, id, v); };
        set ("OUTMODE", 2.0f);
        set ("ART_ENABLE", 1.0f);
        set ("ART_PORT", (float) udp.socket.getBoundPort());
        set ("FW_MS", 1000.0f);
        p.outputBridge.destinationAddress.store (0x7F000002u);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (settingsFile, options);
        settings.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    const auto appLog = scratch.getChildFile ("app.log").getFullPathName().toStdString();
    const auto launched = Clock::now();
    auto app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, appLog);
    // Two inputs and two outputs.
    ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << "the app did not appear as a JACK client";
    const double startUpSeconds = secondsSince (launched);
    ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));

    const Timecode start { 23, 59, 57, 0 };
    // The ports appear before the processor is attached to the device: lead in with silence.
    peer.play = std::vector<float> (24000, 0.0f);
    const auto ltc = peer::Encoder (48000.0, start).frames (25 * 9);
    peer.play.insert (peer.play.end(), ltc.begin(), ltc.end());
    udp.take();
    const size_t recordStart = peer.recordPos.load();
    const int xrunsBefore = peer.xruns.load();
    const double playStartAt = secondsSince (udp.origin);
    // The first packet is the frame after the third decoded one: watch that frame's end.
    peer.origin = udp.origin;
    peer.watchPosition.store (24000 + 3 * 1920);
    const size_t firstCycle = peer.cycles.load();
    peer.playing.store (true);

    std::this_thread::sleep_for (std::chrono::milliseconds (2000));
    const auto cpu0 = cpuSecondsAndRssAnonKb (app->pid);
    const auto threads0 = threadCpuSeconds (app->pid);
    const auto wall0 = Clock::now();
    EXPECT_TRUE (screenshotShowsLocked (display, scratch.getChildFile ("locked.png").getFullPathName().toStdString()));
    std::this_thread::sleep_for (std::chrono::milliseconds (4000));
    const auto cpu1 = cpuSecondsAndRssAnonKb (app->pid);
    const auto threads1 = threadCpuSeconds (app->pid);
    const double measuredSeconds = secondsSince (wall0);
    const double cpuShare = (cpu1.first - cpu0.first) / measuredSeconds * 100.0;
    std::string perThread;
    for (const auto& [tid, nameAndSeconds] : threads1)
    {
        const auto before = threads0.find (tid);
        const double used = nameAndSeconds.second - (before != threads0.end() ? before->second.second : 0.0);
        const auto label = tid == std::to_string (app->pid) ? std::string ("message thread") : nameAndSeconds.first + " (" + tid + ")";
        if (used > 0.0)
            perThread += " " + label + " " + std::to_string (used / measuredSeconds * 100.0).substr (0, 4) + " %;";
    }

    // Stop the source before its buffer ends, then watch the holdover run out.
    peer.playing.store (false);
    const double stopAt = secondsSince (udp.origin);
    const size_t framesPlayed = (peer.playPos.load() - 24000) / 1920;
    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    const size_t recordEnd = peer.recordPos.load();
    const size_t lastCycle = peer.cycles.load();
    const int xrunsWhileRecording = peer.xruns.load() - xrunsBefore;
    const auto packets = udp.take();

    std::cout << "[ FIGURES  ] start-up to JACK ports ready: " << startUpSeconds * 1000.0 << " ms" << std::endl;
    RecordProperty ("startup_ms", std::to_string (startUpSeconds * 1000.0));
    std::cout << "[ FIGURES  ] app CPU while locked: " << cpuShare << " % of one core; RssAnon " << cpu1.second / 1024.0 << " MB ("
              << cpu1.second << " kB)" << std::endl;
    RecordProperty ("cpu_percent_of_one_core", std::to_string (cpuShare));
    std::cout << "[ FIGURES  ] per thread (% of one core):" << perThread << std::endl;
    RecordProperty ("rss_anon_kb", std::to_string (cpu1.second));

    // Timing: the spread of arrivals around a line through them while the input played, and
    // the time from the third frame's end at the app's input to the first packet.
    {
        std::vector<double> at;
        // The kernel's stamps: this recorder's own wake-up is not the app's timing.
        for (const auto& d : packets)
            if (d.at <= stopAt)
                at.push_back (d.kernelStamp > 0.0 ? d.kernelStamp : d.at);
        if (at.size() > 2)
        {
            const double frameMs = (at.back() - at.front()) / (double) (at.size() - 1) * 1000.0;
            std::cout << "[ FIGURES  ] Art-Net arrivals around their line (" << period
                      << "-sample blocks): " << medianP99Max (linespread::aroundLine (at)) << "; frame " << frameMs << " ms" << std::endl;
        }

        // The JACK server's own clock: its dummy driver is a sleeping thread, and where its
        // cycles stray from a line the samples themselves do, which the outputs follow.
        std::vector<double> cyclePosition, cycleTime;
        for (size_t c = firstCycle; c < lastCycle; ++c)
        {
            cyclePosition.push_back ((double) peer.cyclePosition[c]);
            cycleTime.push_back ((double) peer.cycleMicros[c] * 1e-6);
        }
        if (cycleTime.size() > 2)
            std::cout << "[ FIGURES  ] JACK cycles around their line: " << medianP99Max (linespread::aroundLine (cyclePosition, cycleTime))
                      << std::endl;

        // Arrivals against the time the server gave each frame's sample (the device's own
        // clock): each packet stands for the frame it carries, which began at the sample
        // 24000 + (its number from the start) frames. The constant between the stamps' clock and
        // the server's leaves the scatter alone; the delay below takes it out.
        std::vector<double> againstDevice;
        size_t c = 0;
        for (size_t i = 0; i < at.size() && packets.front().kernelStamp > 0.0; ++i)
        {
            const auto sample = (double) (24000 + (toFrameIndex (timecodeOf (packets[i].bytes)) - toFrameIndex (start)) * 1920);
            while (c + 1 < cycleTime.size() && cyclePosition[c + 1] <= sample)
                ++c;
            if (c + 1 >= cycleTime.size())
                break;
            againstDevice.push_back (at[i] - (cycleTime[c] + (sample - cyclePosition[c]) / 48000.0));
        }
        if (!againstDevice.empty())
        {
            std::cout << "[ FIGURES  ] Art-Net arrivals against the JACK clock's time of their sample: "
                      << medianP99Max (linespread::aroundMedian (againstDevice)) << std::endl;
            // The delay itself: the kernel's stamps (real-time clock) on JACK's clock. JACK's frame
            // time of a sample is its block's cycle, which comes a block after its capture, so the
            // app's latency (from capture) shows less that block.
            timespec realNow {};
            clock_gettime (CLOCK_REALTIME, &realNow);
            const double jackNow = (double) jack_get_time() * 1e-6;
            const double realMinusJack = (double) realNow.tv_sec + (double) realNow.tv_nsec * 1e-9 - jackNow;
            std::vector<double> delay;
            for (double d : againstDevice)
                delay.push_back ((d - realMinusJack) * 1000.0);
            std::sort (delay.begin(), delay.end());
            const double blockMs = std::stod (period) / 48.0;
            std::cout << "[ FIGURES  ] Art-Net delay after the JACK time of its sample: median " << delay[delay.size() / 2] << " / p99 "
                      << delay[std::min (delay.size() - 1, (size_t) (0.99 * (double) delay.size()))] << " / max " << delay.back()
                      << " ms; stated latency " << 1.125 * blockMs + 2.0 << " ms from capture, " << 0.125 * blockMs + 2.0
                      << " ms after the JACK time" << std::endl;
        }
        if (!packets.empty() && peer.watchedAt.load() >= 0.0)
            std::cout << "[ FIGURES  ] LTC frame end at the input to its Art-Net packet: "
                      << (packets.front().at - peer.watchedAt.load()) * 1000.0 << " ms" << std::endl;
    }

    // Art-Net: one datagram per frame, consecutive, starting on the frame after the third decoded one.
    ASSERT_GT (packets.size(), 150u);
    for (size_t i = 0; i < packets.size(); ++i)
    {
        ASSERT_EQ (packets[i].bytes.size(), 19u);
        const auto t = timecodeOf (packets[i].bytes);
        const auto expected = makeArtTimecodePacket (t);
        ASSERT_TRUE (std::equal (expected.begin(), expected.end(), packets[i].bytes.begin()));
        if (i > 0)
        {
            ASSERT_EQ (toFrameIndex (t), toFrameIndex (framesAfter (timecodeOf (packets[i - 1].bytes), 1))) << i;
        }
    }
    const auto first = toFrameIndex (timecodeOf (packets.front().bytes));
    EXPECT_LE (frameDistance (first, toFrameIndex (framesAfter (start, 3))), 1) << "first packet " << first;
    // The frames sent while the input played equal the input's (regeneration leads by one frame).
    const auto lastWhilePlaying = std::find_if (packets.rbegin(), packets.rend(), [&] (const Datagram& d) { return d.at <= stopAt; });
    ASSERT_NE (lastWhilePlaying, packets.rend());
    EXPECT_LE (
        frameDistance (toFrameIndex (timecodeOf (lastWhilePlaying->bytes)), toFrameIndex (framesAfter (start, (int64_t) framesPlayed))), 3);

    // Through the holdover (90 ms + 1000 ms) packets go on; then they stop.
    const double lastAfterStop = packets.back().at - stopAt;
    EXPECT_GT (lastAfterStop, 0.9);
    EXPECT_LT (lastAfterStop, 1.6);
    const auto afterStop = std::count_if (packets.begin(), packets.end(), [&] (const Datagram& d) { return d.at > stopAt; });
    EXPECT_NEAR ((double) afterStop, 27.0, 6.0);
    EXPECT_LT (packets.front().at - playStartAt, 1.0);

    // The regenerated output decodes with libltc to consecutive timecodes.
    std::vector<float> recorded (peer.recorded.begin() + (long) recordStart, peer.recorded.begin() + (long) recordEnd);
    const auto decoded = peer::decode (recorded, 48000.0);
    ASSERT_GT (decoded.size(), 150u);
    // A cycle the JACK server drops (an xrun, when this machine is busy) cuts the recording and
    // can make libltc read one wrong frame around the cut; without xruns nothing may break.
    int breaks = 0;
    for (size_t i = 1; i < decoded.size(); ++i)
        if (toFrameIndex (decoded[i]) != toFrameIndex (framesAfter (decoded[i - 1], 1)))
            ++breaks;
    std::cout << "[ FIGURES  ] recording: " << decoded.size() << " frames decoded, " << breaks << " breaks, " << xrunsWhileRecording
              << " xruns" << std::endl;
    EXPECT_LE (breaks, 2 * xrunsWhileRecording);
    EXPECT_LE (frameDistance (toFrameIndex (decoded.front()), first), 1);

    // Quitting saves the state; a second start restores parameters and destination.
    ASSERT_TRUE (app->stop()) << "the app did not quit within 10 s";
    app.reset();
    // The server drops the old client's ports a moment after the process ends.
    ASSERT_TRUE (waitFor ([&] { return !peer.hasPort ("Orvo LTC Monitor:in_1"); }, 10));
    {
        const SavedSettings saved (settingsFile);
        ASSERT_TRUE (saved.restored);
        EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000002u);
        EXPECT_EQ (saved.value ("OUTMODE"), 2.0f);
        EXPECT_EQ (saved.value ("ART_PORT"), (float) udp.socket.getBoundPort());
        EXPECT_FALSE (saved.muteInputSaved);
        EXPECT_TRUE (saved.windowPositionSaved);
    }

    app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, appLog);
    ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20));
    ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
    const auto again = playAndCollect (peer, udp, peer::Encoder (48000.0, { 8, 0, 0, 0 }).frames (25 * 3), 2500);
    ASSERT_GT (again.size(), 20u) << "no Art-Net after the restart: state not restored";
    EXPECT_EQ (toFrameIndex (timecodeOf (again.front().bytes)), toFrameIndex ({ 8, 0, 0, 3 }));

    // Other rates: 30 fps, then 29.97 drop-frame across a minute whose first two numbers are skipped.
    for (const auto& [rate, rateStart] :
         { std::pair { FrameRate::fps30, Timecode { 8, 10, 0, 0 } }, std::pair { FrameRate::fps2997DropFrame, Timecode { 8, 20, 58, 0 } } })
    {
        SCOPED_TRACE ((int) rate);
        std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // the holdover of what played before
        const auto atRate =
            playAndCollect (peer, udp, peer::Encoder::at (rate, 48000.0, rateStart)->frames (framesPerSecondAt (rate) * 3), 3000);
        ASSERT_GT (atRate.size(), 50u);
        // The first frame is lost when the signal starts at the polarity the last one ended on.
        EXPECT_LE (frameDistance (toFrameIndex (timecodeOf (atRate.front().bytes), rate),
                                  toFrameIndex (framesAfter (rateStart, 3, rate), rate), rate),
                   1);
        for (size_t i = 0; i < atRate.size(); ++i)
        {
            ASSERT_EQ (atRate[i].bytes[18], static_cast<uint8_t> (rate)) << i;
            if (i > 0)
            {
                ASSERT_EQ (toFrameIndex (timecodeOf (atRate[i].bytes), rate),
                           toFrameIndex (framesAfter (timecodeOf (atRate[i - 1].bytes), 1, rate), rate))
                    << i;
            }
        }
    }

    // A change in the window reaches the settings file at once: killed right after, it is kept.
    ASSERT_EQ (SavedSettings (settingsFile).value ("MTC_ENABLE"), 0.0f);
    ASSERT_TRUE (clickInAppWindow (481, 445)) << "the MTC OUT switch (editor 467,404 + frame 1,27 + 13,14)";
    const auto clicked = Clock::now();
    ASSERT_TRUE (waitFor ([&] { return SavedSettings (settingsFile).value ("MTC_ENABLE") == 1.0f; }, 5));
    std::cout << "[ FIGURES  ] change to settings file: under " << secondsSince (clicked) * 1000.0 << " ms" << std::endl;
    kill (app->pid, SIGKILL);
    waitpid (app->pid, nullptr, 0);
    app->pid = -1;
    app.reset();
    ASSERT_TRUE (waitFor ([&] { return !peer.hasPort ("Orvo LTC Monitor:in_1"); }, 10));

    // Without a display: no window, the settings restored, the bridge running, a status line a second.
    unsetenv ("DISPLAY");
    const auto headlessLog = scratch.getChildFile ("headless.log");
    app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, headlessLog.getFullPathName().toStdString());
    ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << headlessLog.loadFileAsString();
    ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
    const auto headless = playAndCollect (peer, udp, peer::Encoder (48000.0, { 9, 0, 0, 0 }).frames (25 * 3), 2500);
    ASSERT_GT (headless.size(), 20u) << headlessLog.loadFileAsString();
    EXPECT_EQ (toFrameIndex (timecodeOf (headless.front().bytes)), toFrameIndex ({ 9, 0, 0, 3 }));

    // SIGHUP reads the settings file again: another tool moved Art-Net to another port.
    {
        UdpRecorder moved ("127.0.0.2");
        {
            juce::PropertiesFile::Options options;
            juce::PropertiesFile settings (settingsFile, options);
            SavedSettings saved (settingsFile);
            ASSERT_TRUE (saved.restored);
            setParameter (saved.p, "ART_PORT", (float) moved.socket.getBoundPort());
            juce::MemoryBlock state;
            saved.p.getStateInformation (state);
            settings.setValue ("filterState", state.toBase64Encoding());
            ASSERT_TRUE (settings.save());
        }
        ASSERT_EQ (kill (app->pid, SIGHUP), 0);
        ASSERT_TRUE (waitFor ([&] { return headlessLog.loadFileAsString().contains ("Settings read again from "); }, 5))
            << headlessLog.loadFileAsString();
        const auto afterReload = playAndCollect (peer, moved, peer::Encoder (48000.0, { 9, 30, 0, 0 }).frames (25 * 3), 2500);
        EXPECT_GT (afterReload.size(), 20u) << "Art-Net did not move to the port the file now holds";
    }
    ASSERT_TRUE (app->stop()) << "SIGTERM did not quit the headless app within 10 s";
    app.reset();
    EXPECT_TRUE (headlessLog.loadFileAsString().contains ("LTC LOCKED  Art-Net: ")) << headlessLog.loadFileAsString();
    {
        const SavedSettings saved (settingsFile);
        ASSERT_TRUE (saved.restored);
        EXPECT_EQ (saved.value ("MTC_ENABLE"), 1.0f);
        EXPECT_EQ (saved.value ("OUTMODE"), 2.0f);
        EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000002u);
    }

    // Command-line options: a refused value exits with status 2 and leaves the file alone; the
    // devices are listed; options apply to the run (with a display too under --headless) and
    // are kept only with --save.
    {
        const auto before = settingsFile.loadFileAsString();
        const auto log = scratch.getChildFile ("options.log");
        const auto run = [&] (std::vector<std::string> args)
        {
            args.insert (args.begin(), ORVO_APP_PATH);
            log.deleteFile();
            return std::make_unique<Child> (args, log.getFullPathName().toStdString());
        };
        EXPECT_EQ (run ({ "--freewheel", "2001" })->exitStatus(), 2);
        EXPECT_TRUE (log.loadFileAsString().contains ("--freewheel: expects milliseconds from 0 to 2000")) << log.loadFileAsString();
        EXPECT_EQ (run ({ "--mtc", "No Such Port" })->exitStatus(), 2);
        EXPECT_EQ (settingsFile.loadFileAsString(), before);

        EXPECT_EQ (run ({ "--list-devices" })->exitStatus(), 0);
        EXPECT_TRUE (log.loadFileAsString().contains ("Audio device type JACK\n  inputs:  system")) << log.loadFileAsString();

        UdpRecorder optionsUdp ("127.0.0.3");
        const auto port = std::to_string (optionsUdp.socket.getBoundPort());
        setenv ("DISPLAY", display.c_str(), 1);
        for (bool save : { false, true })
        {
            // Muted for this run only; passing the input through, kept.
            std::vector<std::string> args { "--headless",  "--artnet", "127.0.0.3:" + port, "--output", save ? "thru" : "muted",
                                            "--freewheel", "700" };
            if (save)
                args.push_back ("--save");
            app = run (args);
            ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << log.loadFileAsString();
            EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().contains ("runs without a window"); }, 5)) << log.loadFileAsString();
            ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
            peer.recordPos.store (0);
            const auto sent = playAndCollect (peer, optionsUdp, peer::Encoder (48000.0, { 7, 0, 0, 0 }).frames (25 * 3), 2500);
            EXPECT_GT (sent.size(), 20u) << "no Art-Net at the address and port given";
            const std::vector<float> output (peer.recorded.begin(), peer.recorded.begin() + (long) peer.recordPos.load());
            if (save)
            {
                EXPECT_GT (peer::decode (output, 48000.0).size(), 20u) << "the input did not pass through";
            }
            else
            {
                EXPECT_EQ (std::count_if (output.begin(), output.end(), [] (float x) { return x != 0.0f; }), 0) << "not muted";
            }
            ASSERT_TRUE (app->stop());
            app.reset();
            const SavedSettings saved (settingsFile);
            if (save)
            {
                EXPECT_EQ (saved.value ("ART_PORT"), (float) optionsUdp.socket.getBoundPort());
                EXPECT_EQ (saved.value ("OUTMODE"), 1.0f);
                EXPECT_EQ (saved.value ("FW_MS"), 700.0f);
                EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000003u);
            }
            else
            {
                EXPECT_EQ (settingsFile.loadFileAsString(), before) << "options without --save were kept";
            }
        }
        unsetenv ("DISPLAY");
    }

    // Started on a settings file it cannot read, the app keeps it as it is (and a copy beside it)
    // through start-up, a few seconds of running and a quit in which the user changed nothing.
    {
        ASSERT_TRUE (settingsFile.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\""));
        const auto damaged = settingsFile.loadFileAsString();
        const auto badCopy = settingsFile.getSiblingFile ("Orvo LTC Monitor.settings.bad");
        badCopy.deleteFile();
        const auto log = scratch.getChildFile ("damaged.log");
        app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, log.getFullPathName().toStdString());
        ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << log.loadFileAsString();
        std::this_thread::sleep_for (std::chrono::seconds (2)); // several of its settings ticks
        EXPECT_EQ (settingsFile.loadFileAsString(), damaged) << "start-up rewrote the unreadable file";
        ASSERT_TRUE (app->stop()) << "SIGTERM did not quit the app within 10 s";
        app.reset();
        EXPECT_EQ (settingsFile.loadFileAsString(), damaged) << "quitting rewrote the unreadable file";
        EXPECT_EQ (badCopy.loadFileAsString(), damaged);
    }

    jackd.stop();
    xvfb.stop();
    scratch.deleteRecursively();
}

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
    // real-time priority) loses what was written in it and moves the frame counter on: such
    // places are told apart, not held against the app.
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
    // run past the freewheel time (with a frame of slack).
    int inShortGap = 0, afterFreewheel = 0;
    // The freewheel time, the outputs' latency (a block and an eighth, the route's period and
    // 4 ms) and a frame.
    const double stopped = 1.0 + 2.2 * std::stod (period) / 48000.0 + 0.004 + 0.04;
    for (const auto& m : messages)
    {
        inShortGap += isQuarterFrame (m) && inStretch (m, "short drop-out", 0.0);
        afterFreewheel += isQuarterFrame (m) && (inStretch (m, "long drop-out", stopped) || inStretch (m, "long drop-out 2", stopped));
    }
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

// The Windows program, cross-built, under wine: its audio through wine's ALSA driver and
// ALSA's JACK plug-in from our JACK client. Run when ORVO_WINDOWS_APP names the .exe (the
// test command sets it after the Windows build; WINEPREFIX as that build left it).
TEST (WindowsApp, UnderWine)
{
    const char* exe = getenv ("ORVO_WINDOWS_APP");
    if (exe == nullptr || *exe == 0)
        GTEST_SKIP() << "ORVO_WINDOWS_APP does not name the Windows program";
    ASSERT_TRUE (juce::File (exe).existsAsFile()) << exe;

    // The wine prefix the build made (or the user's own), kept when HOME changes below.
    const std::string prefix = getenv ("WINEPREFIX") != nullptr ? getenv ("WINEPREFIX") : std::string (getenv ("HOME")) + "/.wine";
    setenv ("WINEPREFIX", prefix.c_str(), 1);

    const auto scratch = juce::File::createTempFile ("orvo-wine");
    ASSERT_TRUE (scratch.createDirectory());
    const auto home = scratch.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    const auto settingsFile = scratch.getChildFile ("smoke.settings");

    const int displayNumber = freeDisplay();
    ASSERT_GT (displayNumber, 0);
    const std::string display = ":" + std::to_string (displayNumber);
    const std::string server = "orvo-wine-" + std::to_string (getpid());
    setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv ("DISPLAY", display.c_str(), 1);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("WINEDEBUG", "-all", 1);

    // wine's ALSA driver opens ALSA's default device: make that our JACK client's ports.
    ASSERT_TRUE (home.getChildFile (".asoundrc")
                     .replaceWithText ("pcm.!default { type plug slave.pcm \"orvo\" }\n"
                                       "pcm.orvo { type jack\n"
                                       "  playback_ports { 0 \"orvo-e2e:rec\" 1 \"orvo-e2e:rec\" }\n"
                                       "  capture_ports { 0 \"orvo-e2e:ltc\" 1 \"orvo-e2e:ltc\" } }\n"));

    Child xvfb ({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (displayNumber)).c_str(), F_OK) == 0; }, 10));
    Child jackd ({ "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "512" });
    JackPeer peer;
    ASSERT_TRUE (waitFor ([&] { return peer.open(); }, 10)) << "JACK server did not start";

    // Settings as a user would leave them: Art-Net on towards our receiver.
    UdpRecorder udp ("127.0.0.2");
    {
        FakeMidiOutputs midi;
        MonitorProcessor p (midi, orvoltc::OutputBridge::Start::never);
        setParameter (p, "ART_ENABLE", 1.0f);
        setParameter (p, "ART_PORT", (float) udp.socket.getBoundPort());
        p.outputBridge.destinationAddress.store (0x7F000002u);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (settingsFile, options);
        settings.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    // LTC from the start, as a source that plays all the time.
    const Timecode start { 10, 0, 0, 0 };
    peer.play = peer::Encoder (48000.0, start).frames (25 * 40);
    peer.playing.store (true);

    const auto appLog = scratch.getChildFile ("app.log").getFullPathName().toStdString();
    const auto launched = Clock::now();
    auto app =
        std::make_unique<Child> (std::vector<std::string> { "wine", exe, "--settings", "Z:" + settingsFile.getFullPathName().toStdString(),
                                                            "--audio-device", "Windows Audio" },
                                 appLog);

    // Its window: the same frame as on Linux (850 x 548 inside the framework's border and title bar).
    std::string window;
    ASSERT_TRUE (waitFor (
        [&]
        {
            FILE* search = popen ("xdotool search --onlyvisible --name '^Orvo LTC Monitor$' 2>/dev/null", "r");
            char id[64] = {};
            if (search != nullptr && fgets (id, sizeof (id), search) != nullptr)
                window = std::to_string (std::atol (id));
            if (search != nullptr)
                pclose (search);
            return !window.empty();
        },
        60))
        << "no window within 60 s";
    std::cout << "[ FIGURES  ] wine: start to window " << secondsSince (launched) * 1000.0 << " ms" << std::endl;
    {
        FILE* geometry = popen (("xdotool getwindowgeometry --shell " + window).c_str(), "r");
        std::map<std::string, int> g;
        char line[128];
        while (geometry != nullptr && fgets (line, sizeof (line), geometry) != nullptr)
            if (auto* eq = std::strchr (line, '='))
                g[std::string (line, eq)] = std::atoi (eq + 1);
        if (geometry != nullptr)
            pclose (geometry);
        EXPECT_EQ (g["WIDTH"], 850 + 2);
        EXPECT_EQ (g["HEIGHT"], 548 + 28);
    }

    // Art-Net leaves the Windows program: consecutive frames of what is played, at 25 fps.
    ASSERT_TRUE (waitFor ([&] { return udp.received.size() > 50; }, 30)) << "no Art-Net within 30 s of the window";
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    // The first frame's layout against the editor drawn here in the same state. Under wine
    // the window may show only its first frame (the framework waits for a vertical blank
    // that wine does not give); the layout is what is compared.
    const auto shotPath = scratch.getChildFile ("wine.png").getFullPathName().toStdString();
    {
        Child shot ({ "import", "-display", display, "-window", window, shotPath });
        waitpid (shot.pid, nullptr, 0);
        shot.pid = -1;
    }
    const auto shot = juce::ImageFileFormat::loadFrom (juce::File (shotPath));
    ASSERT_TRUE (shot.isValid());
    {
        // Drawn off screen, without a connection to the X server (which ends with this test).
        unsetenv ("DISPLAY");
        SavedSettings reference (settingsFile);
        reference.p.prepareToPlay (44100.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor (reference.p.createEditor());
        setenv ("DISPLAY", display.c_str(), 1);
        const auto drawn = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        int differing = 0;
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const auto a = drawn.getPixelAt (x, y), b = shot.getPixelAt (x + 1, y + 27);
                if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > 96)
                    ++differing;
            }
        const double share = differing * 100.0 / (drawn.getWidth() * drawn.getHeight());
        std::cout << "[ FIGURES  ] wine: first frame against the editor drawn on Linux: " << share << " % of pixels differ" << std::endl;
        EXPECT_LT (share, 3.0) << "see " << shotPath;
        reference.p.releaseResources();
    }

    const auto packets = udp.take();
    size_t consecutive = 0;
    for (size_t i = 1; i < packets.size(); ++i)
    {
        const auto& a = packets[i - 1].bytes;
        const auto& b = packets[i].bytes;
        ASSERT_EQ (b.size(), 19u);
        const Timecode ta { a[17], a[16], a[15], a[14] }, tb { b[17], b[16], b[15], b[14] };
        EXPECT_EQ (b[18], 1) << "25 fps";
        if (toFrameIndex (tb) == toFrameIndex (framesAfter (ta, 1)))
            ++consecutive;
    }
    EXPECT_GE (consecutive + 1, packets.size() - 2) << "frames in order, one each";
    // What was played: no frame beyond the source's end.
    const auto& last = packets.back().bytes;
    const Timecode lastTime { last[17], last[16], last[15], last[14] };
    const auto played = (long) (peer.playPos.load() / 1920);
    EXPECT_GE (toFrameIndex (lastTime), toFrameIndex (start));
    EXPECT_LE (toFrameIndex (lastTime), toFrameIndex (start) + played + 1);

    // A change made in the window, then a close request as Windows sends it (WM_CLOSE from
    // taskkill): the program quits and its settings file holds the change.
    ASSERT_TRUE (clickInAppWindow (481, 445)) << "the MTC OUT switch";
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    {
        Child close ({ "wine", "taskkill", "/IM", juce::File (exe).getFileName().toStdString() }, appLog);
        EXPECT_EQ (close.exitStatus (30), 0);
    }
    EXPECT_EQ (app->exitStatus (30), 0) << "the program did not quit on the close request";
    SavedSettings saved (settingsFile);
    ASSERT_TRUE (saved.restored);
    EXPECT_EQ (saved.value ("MTC_ENABLE"), 1.0f) << "the change made before quitting";
    EXPECT_EQ (saved.value ("ART_ENABLE"), 1.0f);
    EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000002u);

    app.reset();
    scratch.deleteRecursively();
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
