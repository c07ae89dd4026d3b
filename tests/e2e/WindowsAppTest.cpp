#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>

using namespace e2e;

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
    // The server goes before its client at the end (declared after it): a server left waiting on
    // the program's killed ALSA client could not let ours go.
    JackPeer peer;
    Child jackd (jackdCommand (server, "512"));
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

    // LTC from the start, as a source that plays all the time: for as long as the window may
    // take to come (under load wine takes over 40 s) and the Art-Net after it.
    const Timecode start { 10, 0, 0, 0 };
    peer.play = peer::Encoder (48000.0, start).frames (25 * 180);
    peer.playing.store (true);

    const auto appLog = scratch.getChildFile ("app.log").getFullPathName().toStdString();
    auto launched = Clock::now();
    std::unique_ptr<Child> app;
    const auto launch = [&]
    {
        launched = Clock::now();
        app = std::make_unique<Child> (std::vector<std::string> { "wine", exe, "--settings",
                                                                  "Z:" + settingsFile.getFullPathName().toStdString(), "--audio-device",
                                                                  "Windows Audio" },
                                       appLog);
    };

    // Its window: the same frame as on Linux (850 x 548 inside the framework's border and title bar).
    std::string window;
    const auto windowShown = [&]
    {
        FILE* search = popen ("xdotool search --onlyvisible --name '^Orvo LTC Monitor$' 2>/dev/null", "r");
        char id[64] = {};
        if (search != nullptr && fgets (id, sizeof (id), search) != nullptr)
            window = std::to_string (std::atol (id));
        if (search != nullptr)
            pclose (search);
        return !window.empty();
    };
    // Started once: the framework's display code, mended in the Windows build, no longer ends the
    // program where wine cannot make a DXGI factory.
    const auto crashedAtStart = [&] { return juce::File (appLog).loadFileAsString().contains ("Unhandled page fault"); };
    launch();
    const bool shown = waitFor ([&] { return windowShown() || crashedAtStart(); }, 120) && !window.empty();
    ASSERT_TRUE (shown) << "no window within 120 s (wine takes 25 s here on a quiet machine)\n" << juce::File (appLog).loadFileAsString();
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

    // The window's layout against the editor drawn here, and the window live: it paints its
    // changes itself as it finds them (the framework's vertical blank, which wine does not give,
    // is not waited for), so it shows the lock. What the state changes (the glow behind the logo,
    // the timecode, the state line, the input line, the counters) is left out of the comparison.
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
        const juce::Rectangle<int> live[] = {
            { 0, 0, 172, 160 }, { 44, 152, 761, 110 }, { 40, 273, 480, 40 }, { 432, 116, 398, 39 }, { 40, 480, 588, 35 }
        };
        const juce::Colour lockedGreen (0xFF41EBA0);
        int differing = 0, compared = 0, lockedPixels = 0;
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const auto a = drawn.getPixelAt (x, y), b = shot.getPixelAt (x + 1, y + 27);
                if (std::abs (b.getRed() - lockedGreen.getRed()) + std::abs (b.getGreen() - lockedGreen.getGreen()) +
                        std::abs (b.getBlue() - lockedGreen.getBlue()) <
                    12)
                    ++lockedPixels;
                if (std::any_of (std::begin (live), std::end (live), [&] (const auto& r) { return r.contains (x, y); }))
                    continue;
                ++compared;
                if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > 96)
                    ++differing;
            }
        const double share = differing * 100.0 / compared;
        EXPECT_GT (lockedPixels, 20) << "the window under wine shows the lock; see " << shotPath;
        std::cout << "[ FIGURES  ] wine: the window against the editor drawn on Linux, its live parts left out: " << share
                  << " % of pixels differ" << std::endl;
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

// The Windows program from a console and without a window: its help reaches the console it was
// started from (cmd), and a plain close request (taskkill without /F, as a service manager or an
// admin sends it) quits it the clean way, so its settings are written.
TEST (WindowsApp, FromAConsoleAndHeadless)
{
    const char* exe = getenv ("ORVO_WINDOWS_APP");
    if (exe == nullptr || *exe == 0)
        GTEST_SKIP() << "ORVO_WINDOWS_APP does not name the Windows program";
    const std::string prefix = getenv ("WINEPREFIX") != nullptr ? getenv ("WINEPREFIX") : std::string (getenv ("HOME")) + "/.wine";
    setenv ("WINEPREFIX", prefix.c_str(), 1);
    setenv ("WINEDEBUG", "-all", 1);
    // wine draws even a program's hidden windows through an X server.
    const int displayNumber = freeDisplay();
    ASSERT_GT (displayNumber, 0);
    const std::string display = ":" + std::to_string (displayNumber);
    setenv ("DISPLAY", display.c_str(), 1);
    Child xvfb ({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (displayNumber)).c_str(), F_OK) == 0; }, 10));

    const auto scratch = juce::File::createTempFile ("orvo-wine-console");
    ASSERT_TRUE (scratch.createDirectory());
    const auto windowsPath = [] (const juce::File& f) { return "Z:" + f.getFullPathName().replace ("/", "\\").toStdString(); };

    // --help through cmd, which gives the program its console.
    const auto helpLog = scratch.getChildFile ("help.log");
    {
        Child help ({ "wine", "cmd", "/c", windowsPath (juce::File (exe)), "--help" }, helpLog.getFullPathName().toStdString());
        EXPECT_EQ (help.exitStatus (120), 0);
    }
    EXPECT_TRUE (helpLog.loadFileAsString().contains ("Usage: orvo-ltc-monitor")) << helpLog.loadFileAsString();

    // Headless, first run (no settings file yet): a plain taskkill ends it and the settings are written.
    const auto settingsFile = scratch.getChildFile ("headless.settings");
    const auto appLog = scratch.getChildFile ("app.log");
    // With its status page: the Windows program serves it too.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const auto webPort = probe.getBoundPort();
    probe.close();
    Child app ({ "wine", exe, "--headless", "--settings", windowsPath (settingsFile), "--web", std::to_string (webPort) },
               appLog.getFullPathName().toStdString());
    ASSERT_TRUE (waitFor ([&] { return appLog.loadFileAsString().contains ("runs without a window"); }, 120)) << appLog.loadFileAsString();
    {
        juce::StreamingSocket page;
        ASSERT_TRUE (page.connect ("127.0.0.1", webPort, 5000)) << appLog.loadFileAsString();
        const std::string request = "GET /status HTTP/1.0\r\n\r\n";
        page.write (request.data(), (int) request.size());
        std::string reply;
        char buffer[1024];
        for (int n; page.waitUntilReady (true, 5000) == 1 && (n = page.read (buffer, sizeof (buffer), false)) > 0;)
            reply.append (buffer, (size_t) n);
        EXPECT_EQ (reply.rfind ("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_NE (reply.find ("\"state\":\"NO SIGNAL\""), std::string::npos) << reply;
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    EXPECT_FALSE (settingsFile.existsAsFile()) << "written before the close: nothing is told by this run";
    {
        Child close ({ "wine", "taskkill", "/IM", juce::File (exe).getFileName().toStdString() },
                     scratch.getChildFile ("taskkill.log").getFullPathName().toStdString());
        EXPECT_EQ (close.exitStatus (60), 0) << scratch.getChildFile ("taskkill.log").loadFileAsString();
    }
    EXPECT_EQ (app.exitStatus (60), 0) << "the headless program did not quit on a plain close request\n" << appLog.loadFileAsString();
    EXPECT_TRUE (SavedSettings (settingsFile).restored) << "no settings written on the way out";
    scratch.deleteRecursively();
}
