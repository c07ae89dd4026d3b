// How much of a core the real program takes while locked, as a user's machine sees it: 25 fps
// LTC from a JACK client on a JACK dummy server (48 kHz, 512 samples), the process's CPU time
// from /proc over a stretch of seconds, with each thread's share. Figures only (a benchmark:
// benchmarks/cpu.sh runs it); it holds nothing about the figures.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

using namespace e2e;

namespace
{
// One way of running the app that the test measures; the two flags decide which helper processes
// start beside it and which arguments it gets.
struct Setting
{
    const char* name;
    // True starts an Xvfb display for the app's window; false clears DISPLAY and passes
    // --headless.
    bool window;
    // True serves the status page on a free port and opens it in headless chromium, so the setting
    // is skipped where chromium is missing; false passes --no-web.
    bool page;
};

// Both figures are relative to a single core, so a process with several busy threads can exceed
// 100 %.
struct Share
{
    double total = 0.0;
    std::string perThread;
};

// How often each thread of a process went to sleep (its wakes), by thread id.
std::map<std::string, long> threadWakes (pid_t pid)
{
    std::map<std::string, long> out;
    const juce::File tasks ("/proc/" + std::to_string (pid) + "/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        // A thread that ends between the listing and this read yields empty text, so it simply
        // gets no entry.
        std::istringstream status (readFile ((task.getFullPathName() + "/status").toStdString()));
        // The match is held to the start of the line, which keeps out
        // "nonvoluntary_ctxt_switches:"; 24 is the length of the matched label.
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                out[task.getFileName().toStdString()] = std::atol (line.substr (24).c_str());
    }
    return out;
}

// The process's and each thread's share of one core over `seconds`, threads of one name summed,
// with how often they woke.
Share measure (pid_t pid, double seconds)
{
    const auto cpu0 = cpuSecondsAndRssAnonKb (pid);
    const auto threads0 = threadCpuSeconds (pid);
    const auto wakes0 = threadWakes (pid);
    // The clock starts after the first readings and stops after the second, so both spans hold the
    // sleep and one round of /proc reads. Dividing by this elapsed time, not by `seconds`, keeps
    // the shares right when the sleep overruns.
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto cpu1 = cpuSecondsAndRssAnonKb (pid);
    const auto threads1 = threadCpuSeconds (pid);
    const auto wakes1 = threadWakes (pid);
    const double wall = secondsSince (wall0);

    Share share;
    // For example, 1.2 CPU seconds used over 20 s of wall time gives 6 %.
    share.total = (cpu1.first - cpu0.first) / wall * 100.0;
    std::map<std::string, std::pair<double, long>> byName; // seconds used, wakes
    // Only threads alive at the second reading are listed; the time of one that ended meanwhile is
    // in the total but in no thread's share.
    for (const auto& [tid, nameAndSeconds] : threads1)
    {
        const auto before = threads0.find (tid);
        // A thread born during the stretch has no first reading, so all its time counts.
        const double used = nameAndSeconds.second - (before != threads0.end() ? before->second.second : 0.0);
        // The wakes are read after the CPU times, so a thread may be gone by then; it counts as 0
        // wakes.
        const long woke = wakes1.count (tid) > 0 ? wakes1.at (tid) - (wakes0.count (tid) > 0 ? wakes0.at (tid) : 0) : 0;
        // On Linux the first thread's id equals the process id, and its name is normally the
        // program's; the fixed label tells it apart.
        auto& entry = byName[tid == std::to_string (pid) ? std::string ("message thread") : nameAndSeconds.first];
        entry.first += used;
        entry.second += woke;
    }
    std::vector<std::tuple<double, std::string, double>> sorted;
    for (const auto& [name, usedAndWakes] : byName)
        if (usedAndWakes.first > 0.0 || usedAndWakes.second > 0)
            sorted.emplace_back (usedAndWakes.first / wall * 100.0, name, usedAndWakes.second / wall);
    // Sorting through reverse iterators puts the largest share first.
    std::sort (sorted.rbegin(), sorted.rend());
    char text[160];
    for (const auto& [percent, name, wakesPerSecond] : sorted)
    {
        std::snprintf (text, sizeof text, " %s %.2f %% (%.0f wakes/s);", name.c_str(), percent, wakesPerSecond);
        share.perThread += text;
    }
    return share;
}
} // namespace

// GoogleTest skips a test with the DISABLED_ prefix unless told to run disabled ones. A failed
// ASSERT leaves the whole test, so the remaining settings are not measured; the Child destructors
// still end the processes.
TEST (Cpu, DISABLED_WhileLocked)
{
    const double seconds = getenv ("ORVO_CPU_SECONDS") != nullptr ? std::atof (getenv ("ORVO_CPU_SECONDS")) : 20.0;
    // Another build of the program to compare with (its path), or this tree's.
    const std::string appPath = getenv ("ORVO_CPU_APP") != nullptr ? getenv ("ORVO_CPU_APP") : ORVO_APP_PATH;
    const bool haveChromium = std::system ("command -v chromium >/dev/null 2>&1") == 0;
    const Setting settings[] = {
        { "window", true, false },
        { "headless", false, false },
        { "headless, status page open", false, true },
        { "window, status page open", true, true },
    };
    for (const auto& setting : settings)
    {
        if (setting.page && !haveChromium)
        {
            std::cout << "[ FIGURES  ] " << setting.name << ": chromium is not installed" << std::endl;
            continue;
        }
        // This only picks an unused path; creating "home" below it creates the folder itself too.
        const auto scratch = juce::File::createTempFile ("orvo-cpu");
        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory());
        // Children inherit the environment at fork, so HOME, JACK_DEFAULT_SERVER and DISPLAY must
        // be set before the processes that need them start.
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        // The process id in the name keeps runs side by side on separate JACK servers.
        const std::string server = "orvo-cpu-" + std::to_string (getpid());
        setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);

        std::unique_ptr<Child> xvfb;
        if (setting.window)
        {
            const int displayNumber = freeDisplay();
            ASSERT_GT (displayNumber, 0);
            const std::string display = ":" + std::to_string (displayNumber);
            setenv ("DISPLAY", display.c_str(), 1);
            xvfb =
                std::make_unique<Child> (std::vector<std::string> { "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
            // The app must not start before the display's socket exists, or it would find no
            // screen.
            ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (displayNumber)).c_str(), F_OK) == 0; }, 10));
        }
        else
        {
            // An earlier setting with a window leaves its DISPLAY behind in this process.
            unsetenv ("DISPLAY");
        }

        // The peer's client goes before the server (it is declared after it).
        auto jackd = std::make_unique<Child> (jackdCommand (server, "512"));
        auto peer = std::make_unique<JackPeer>();
        // open() fails until the server accepts clients, so it is retried.
        ASSERT_TRUE (waitFor ([&] { return peer->open(); }, 10)) << "JACK server did not start";
        UdpRecorder udp ("127.0.0.4");

        const int webPort = setting.page ? freeTcpPort() : 0;
        std::vector<std::string> args { appPath,
                                        "--settings",
                                        scratch.getChildFile ("s.settings").getFullPathName().toStdString(),
                                        "--artnet",
                                        "127.0.0.4:" + std::to_string (udp.socket.getBoundPort()),
                                        "--output",
                                        "regen" };
        if (!setting.window)
            args.push_back ("--headless");
        if (setting.page)
            args.insert (args.end(), { "--web", std::to_string (webPort) });
        else
            args.push_back ("--no-web");
        const auto log = scratch.getChildFile ("app.log");
        auto app = std::make_unique<Child> (args, log.getFullPathName().toStdString());
        ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 30)) << log.loadFileAsString();
        ASSERT_TRUE (waitFor ([&] { return peer->connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));

        // The extra 10 s cover locking and the 4 s of settling: with 20 s to measure, 30 s or 750
        // frames are played.
        const double playSeconds = seconds + 10.0;
        // JACK's thread reads this buffer once `playing` is set, so it is filled first and left
        // alone until playing stops.
        peer->play = peer::Encoder (48000.0, { 10, 0, 0, 0 }).frames ((int) (25 * playSeconds));
        peer->playing.store (true);

        // Started ahead of the settling time, so that loading the page falls mostly outside the
        // measurement. The browser's own CPU time is not counted, as only the app's process is
        // read.
        std::unique_ptr<Child> browser;
        if (setting.page)
            browser = std::make_unique<Child> (std::vector<std::string> {
                "chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
                "--user-data-dir=" + scratch.getChildFile ("chromium").getFullPathName().toStdString(),
                "http://127.0.0.1:" + std::to_string (webPort) + "/" });

        // Locked (Art-Net flowing) and settled, then measured.
        ASSERT_TRUE (waitFor ([&] { return !udp.take().empty(); }, 10)) << "no Art-Net: not locked";
        std::this_thread::sleep_for (std::chrono::seconds (4));
        const int xrunsBefore = peer->xruns.load();
        const auto share = measure (app->pid, seconds);
        const bool stillLocked = !udp.take().empty();
        std::cout << "[ FIGURES  ] " << setting.name << ": " << share.total << " % of one core over " << seconds << " s"
                  << (stillLocked ? "" : " (NOT LOCKED at the end)") << "; JACK xruns " << peer->xruns.load() - xrunsBefore
                  << "; per thread:" << share.perThread << std::endl;
        EXPECT_TRUE (stillLocked);

        // Clients end before the servers they use: the browser before the app, the app and the
        // peer before jackd, the app before Xvfb. The scratch folder goes last, as it holds the
        // home, the log and the browser's profile.
        browser = nullptr;
        peer->playing.store (false);
        // stop() returns false if the app outlives SIGTERM by 10 s and has to be killed, so a hang
        // on exit fails the test.
        EXPECT_TRUE (app->stop());
        app = nullptr;
        peer = nullptr;
        jackd = nullptr;
        xvfb = nullptr;
        scratch.deleteRecursively();
    }
}
