// Setting up the real app from its command line and its settings file, where nothing may
// fail silently: a settings file that cannot be written, two instances on one file, values
// no setting accepts. No audio server runs here (as on a machine without one): the audio
// libraries' own messages must not bury our one-line ones.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace e2e;

namespace
{
struct SetUpFixture : testing::Test
{
    juce::File scratch = juce::File::createTempFile ("orvo-setup");
    juce::File log;
    std::unique_ptr<Child> xvfb, jackd;
    std::unique_ptr<JackPeer> peer;

    void SetUp() override
    {
        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory());
        log = scratch.getChildFile ("app.log");
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        setenv ("JACK_DEFAULT_SERVER", ("orvo-none-" + std::to_string (getpid())).c_str(), 1); // no server by that name
        unsetenv ("DISPLAY");
    }

    void TearDown() override
    {
        peer = nullptr;
        jackd = nullptr;
        xvfb = nullptr;
        scratch.deleteRecursively();
    }

    // A JACK server of this test's own (dummy driver, 512 samples) and a client of it.
    void startJackServer()
    {
        const std::string server = "orvo-setup-" + std::to_string (getpid());
        setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
        jackd = std::make_unique<Child> (jackdCommand (server, "512"));
        peer = std::make_unique<JackPeer>();
        ASSERT_TRUE (waitFor ([&] { return peer->open(); }, 10)) << "JACK server did not start";
    }

    // An X server of this test's own, for the app's window (no window manager: fixed places).
    void startDisplay()
    {
        const int displayNumber = freeDisplay();
        ASSERT_GT (displayNumber, 0);
        const std::string display = std::string (":") += std::to_string (displayNumber);
        xvfb = std::make_unique<Child> (std::vector<std::string> { "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
        ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (displayNumber)).c_str(), F_OK) == 0; }, 10));
        setenv ("DISPLAY", display.c_str(), 1);
    }

    std::unique_ptr<Child> run (std::vector<std::string> args, const juce::File& to)
    {
        args.insert (args.begin(), ORVO_APP_PATH);
        to.deleteFile();
        return std::make_unique<Child> (args, to.getFullPathName().toStdString());
    }

    int exitOf (std::vector<std::string> args) { return run (std::move (args), log)->exitStatus (20); }

    juce::StringArray lines() const
    {
        juce::StringArray all;
        all.addLines (log.loadFileAsString().trimEnd());
        return all;
    }

    // A state as another tool writes it: each given setting's value as text, the rest defaults.
    static void writeState (const juce::File& settings, const std::map<juce::String, juce::String>& values)
    {
        FakeMidiOutputs midi;
        MonitorProcessor p (midi, orvoltc::OutputBridge::Start::never);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (const auto it = values.find (param->getStringAttribute ("id")); it != values.end())
                param->setAttribute ("value", it->second);
        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        juce::PropertiesFile::Options options;
        juce::PropertiesFile file (settings, options);
        file.setValue ("filterState", edited.toBase64Encoding());
        ASSERT_TRUE (file.save());
    }

    static bool waitForText (const juce::File& file, const juce::String& text, double seconds = 10)
    {
        return waitFor ([&] { return file.loadFileAsString().contains (text); }, seconds);
    }
};
} // namespace

TEST_F (SetUpFixture, OurOneLineMessagesStandAloneUnlessVerbose)
{
    // Without a JACK server and without an ALSA sequencer the libraries talk: here only our line.
    EXPECT_EQ (exitOf ({ "--mtc", "No Such Port" }), 2);
    ASSERT_EQ (lines().size(), 1) << log.loadFileAsString();
    EXPECT_TRUE (lines()[0].startsWith ("orvo-ltc-monitor: --mtc: expects the name of a MIDI output")) << lines()[0];

    // Asked for, their messages are there beside ours.
    EXPECT_EQ (exitOf ({ "--mtc", "No Such Port", "--verbose" }), 2);
    EXPECT_GT (lines().size(), 1) << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains ("orvo-ltc-monitor: --mtc: expects")) << log.loadFileAsString();
}

TEST_F (SetUpFixture, SaveThatCannotWriteSaysWhyAndExitsWithStatusTwo)
{
    const auto notAFolder = scratch.getChildFile ("plain-file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    struct Case
    {
        juce::String settings, why;
    };
    for (const auto& c : { Case { scratch.getFullPathName(), "it is a folder" },
                           Case { notAFolder.getChildFile ("a.settings").getFullPathName(), "is a file" } })
    {
        SCOPED_TRACE (c.settings);
        EXPECT_EQ (exitOf ({ "--headless", "--settings", c.settings.toStdString(), "--artnet", "127.0.0.1", "--save" }), 2);
        EXPECT_TRUE (log.loadFileAsString().contains ("orvo-ltc-monitor: --save: cannot write the settings to " + c.settings + ": "))
            << log.loadFileAsString();
        EXPECT_TRUE (log.loadFileAsString().contains (c.why)) << log.loadFileAsString();
    }
}

TEST_F (SetUpFixture, ASecondInstanceOnTheSameFileWritesNothing)
{
    const auto settings = scratch.getChildFile ("shared.settings");
    const auto first = scratch.getChildFile ("first.log");
    auto a = run ({ "--headless", "--settings", settings.getFullPathName().toStdString(), "--output", "regen", "--save" }, first);
    ASSERT_TRUE (waitForText (first, "runs without a window")) << first.loadFileAsString();
    ASSERT_TRUE (waitFor ([&] { return SavedSettings (settings).value ("OUTMODE") == 2.0f; }, 5));

    // Told at once, and refused where it was asked to save.
    EXPECT_EQ (exitOf ({ "--headless", "--settings", settings.getFullPathName().toStdString(), "--output", "thru", "--save" }), 2);
    EXPECT_TRUE (log.loadFileAsString().contains ("--save: another Orvo LTC Monitor uses " + settings.getFullPathName()))
        << log.loadFileAsString();

    // Without --save it runs on the settings as they are, says so, and quits without writing.
    const auto second = scratch.getChildFile ("second.log");
    auto b = run ({ "--headless", "--settings", settings.getFullPathName().toStdString() }, second);
    ASSERT_TRUE (waitForText (second, "runs without a window")) << second.loadFileAsString();
    EXPECT_TRUE (second.loadFileAsString().contains ("Another Orvo LTC Monitor uses " + settings.getFullPathName() +
                                                     ": this one runs with those settings and saves nothing."))
        << second.loadFileAsString();

    // Meanwhile the file changes under the first one (another tool, and SIGHUP): the second,
    // quitting, does not put back what it had read.
    writeState (settings, { { "OUTMODE", "0" } });
    const auto changed = settings.loadFileAsString();
    ASSERT_EQ (kill (a->pid, SIGHUP), 0);
    ASSERT_TRUE (waitForText (first, "Settings read again from ")) << first.loadFileAsString();
    ASSERT_TRUE (b->stop());
    EXPECT_EQ (settings.loadFileAsString(), changed) << "the second instance wrote the file";

    // The first one still saves (the mode it read), and once it has gone the file is free again.
    ASSERT_TRUE (a->stop());
    EXPECT_EQ (SavedSettings (settings).value ("OUTMODE"), 0.0f);
    auto c = run ({ "--headless", "--settings", settings.getFullPathName().toStdString(), "--output", "thru", "--save" }, log);
    ASSERT_TRUE (waitForText (log, "runs without a window")) << log.loadFileAsString();
    EXPECT_FALSE (log.loadFileAsString().contains ("Another Orvo LTC Monitor")) << log.loadFileAsString();
    ASSERT_TRUE (c->stop());
    EXPECT_EQ (SavedSettings (settings).value ("OUTMODE"), 1.0f);
}

TEST_F (SetUpFixture, ValuesNoSettingAcceptsAreNamedAtStartAndOnReload)
{
    const auto settings = scratch.getChildFile ("edited.settings");
    // A state another tool wrote: the output mode 7 (there are three), the port 80.
    writeState (settings, { { "OUTMODE", "7" }, { "ART_PORT", "80" } });
    auto app = run ({ "--headless", "--settings", settings.getFullPathName().toStdString() }, log);
    ASSERT_TRUE (waitForText (log, "runs without a window")) << log.loadFileAsString();
    const auto at = settings.getFullPathName() + ": ";
    EXPECT_TRUE (log.loadFileAsString().contains (at + "OUTMODE 7: expects 0 to 2 (MUTED, INPUT THRU, REGEN LTC); kept 0"))
        << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains (at + "ART_PORT 80: expects a whole number from 1024 to 65535; kept 6454"))
        << log.loadFileAsString();

    // Edited again while it runs: one good value and one bad; the reload line says what changed.
    writeState (settings, { { "OUTMODE", "2" }, { "ART_PORT", "99999" } });
    ASSERT_EQ (kill (app->pid, SIGHUP), 0);
    ASSERT_TRUE (waitForText (log, "Settings read again from ")) << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains (at + "ART_PORT 99999: expects a whole number from 1024 to 65535; kept 6454"))
        << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains ("Settings read again from " + at + "OUTMODE 0 -> 2")) << log.loadFileAsString();

    // Edited once more without a signal: one SIGHUP is one reading, so this edit is not taken.
    writeState (settings, { { "OUTMODE", "1" } });
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    EXPECT_EQ (log.loadFileAsString().indexOf ("Settings read again from "),
               log.loadFileAsString().lastIndexOf ("Settings read again from "))
        << log.loadFileAsString();
    writeState (settings, { { "OUTMODE", "2" }, { "ART_PORT", "99999" } }); // as the app holds it
    ASSERT_TRUE (app->stop());
    EXPECT_EQ (SavedSettings (settings).value ("OUTMODE"), 2.0f);
}

TEST_F (SetUpFixture, AnAudioDeviceThatCannotOpenIsRefused)
{
    // No JACK server runs: refused like a bad option, not a silent run with no audio; our line
    // alone, with a device named too (the JACK library's own only with --verbose).
    const juce::String noServer = "orvo-ltc-monitor: --audio-device: no JACK server runs (start one, or choose another device type)";
    for (const auto device : { "JACK", "JACK:Some Card" })
    {
        EXPECT_EQ (exitOf ({ "--headless", "--audio-device", device }), 2) << device;
        EXPECT_EQ (lines(), juce::StringArray (noServer)) << device << ": " << log.loadFileAsString();
    }
    EXPECT_EQ (exitOf ({ "--headless", "--audio-device", "JACK", "--verbose" }), 2);
    EXPECT_TRUE (lines().contains (noServer)) << log.loadFileAsString();
    EXPECT_GT (lines().size(), 1) << log.loadFileAsString();
    // Nor does ALSA have a device that opens here (no sound card).
    EXPECT_EQ (exitOf ({ "--headless", "--audio-device", "ALSA" }), 2);
    EXPECT_TRUE (log.loadFileAsString().contains ("orvo-ltc-monitor: --audio-device: ALSA ")) << log.loadFileAsString();
}

TEST_F (SetUpFixture, AFirstRunKeepsItsEventLog)
{
    // A new account: no ~/.config yet. What happens in the first run is in the log file while it
    // runs, not only after a later run has made the folder.
    ASSERT_NO_FATAL_FAILURE (startJackServer());
    const auto home = scratch.getChildFile ("home");
    ASSERT_FALSE (home.getChildFile (".config").exists());
    auto app = run ({ "--headless" }, log);
    ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 20)) << log.loadFileAsString();
    const auto eventLog = home.getChildFile (".config/Orvo LTC Monitor.log");
    EXPECT_TRUE (waitFor ([&] { return eventLog.loadFileAsString().contains ("  state  NO SIGNAL"); }, 5))
        << eventLog.getFullPathName() << ": " << eventLog.loadFileAsString();
    EXPECT_FALSE (log.loadFileAsString().contains ("event log: cannot append")) << log.loadFileAsString();
    ASSERT_TRUE (app->stop());
}

TEST_F (SetUpFixture, AnAudioDeviceSavedFromTheCommandLineSurvivesAKill)
{
    ASSERT_NO_FATAL_FAILURE (startJackServer());

    // Written as the run starts, like every other setting, not only at a clean quit.
    const auto settings = scratch.getChildFile ("device.settings");
    auto app = run ({ "--headless", "--settings", settings.getFullPathName().toStdString(), "--audio-device", "JACK", "--save" }, log);
    ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 20)) << log.loadFileAsString();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    kill (app->pid, SIGKILL);
    waitpid (app->pid, nullptr, 0);
    app->pid = -1;
    juce::PropertiesFile::Options options;
    juce::PropertiesFile saved (settings, options);
    const auto setup = saved.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr) << settings.loadFileAsString();
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
}

TEST_F (SetUpFixture, AnInputFedBySourcesOfDifferentLatencySaysSo)
{
    ASSERT_NO_FATAL_FAILURE (startJackServer());
    // A first run listens to the dummy card's capture (its latency a period: 10.7 ms at 512); a
    // JACK client's LTC (no latency) then joins it on in_1, as a DAW's output beside a card's.
    auto app = run (
        { "--headless", "--settings", scratch.getChildFile ("latency.settings").getFullPathName().toStdString(), "--audio-device", "JACK" },
        log);
    ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 20)) << log.loadFileAsString();
    const auto lastInputLine = [&]
    { return log.loadFileAsString().fromLastOccurrenceOf ("Audio input: ", false, false).upToFirstOccurrenceOf ("\n", false, false); };
    ASSERT_TRUE (waitFor ([&] { return lastInputLine().endsWith ("; input latency 10.7 ms"); }, 10)) << log.loadFileAsString();

    ASSERT_EQ (jack_connect (peer->client, "orvo-e2e:ltc", "Orvo LTC Monitor:in_1"), 0);
    EXPECT_TRUE (waitFor (
        [&]
        {
            return lastInputLine().endsWith (
                "; input latency 0.0 to 10.7 ms: the outputs follow the larger; trim if the LTC comes from the other");
        },
        5))
        << log.loadFileAsString();

    // The client alone on the inputs: one latency, its own.
    jack_disconnect (peer->client, "system:capture_1", "Orvo LTC Monitor:in_1");
    jack_disconnect (peer->client, "system:capture_2", "Orvo LTC Monitor:in_2");
    EXPECT_TRUE (waitFor ([&] { return lastInputLine().endsWith ("; input latency 0.0 ms"); }, 5)) << log.loadFileAsString();
}

TEST_F (SetUpFixture, ADeviceChosenInTheWindowIsSavedWithinASecond)
{
    ASSERT_NO_FATAL_FAILURE (startDisplay());
    ASSERT_NO_FATAL_FAILURE (startJackServer());

    // Started with an option for this run only: a choice made in the window is still the user's.
    const auto settings = scratch.getChildFile ("window.settings");
    auto app = run ({ "--settings", settings.getFullPathName().toStdString(), "--freewheel", "700" }, log);
    ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 20)) << log.loadFileAsString();
    std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // the window drawn and idle

    // Options > Audio/MIDI Settings..., then the input channels' switch: off. The dialog sits
    // over the middle of the window (no window manager here, so the positions are fixed).
    ASSERT_TRUE (clickInAppWindow (40, 13));
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    ASSERT_TRUE (clickInAppWindow (131, 24));
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));
    const auto clicked = Clock::now();
    ASSERT_TRUE (clickInAppWindow (365, 283));
    const auto inputChannels = [&]
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile saved (settings, options);
        const auto setup = saved.getXmlValue ("audioSetup");
        return setup != nullptr ? setup->getStringAttribute ("audioDeviceInChans", "(default)") : juce::String ("(none)");
    };
    EXPECT_TRUE (waitFor ([&] { return inputChannels() == "0"; }, 1.0)) << inputChannels() << "\n" << settings.loadFileAsString();
    std::cout << "the input switched off in the dialog was in the settings file after " << secondsSince (clicked) << " s\n";

    // Killed, not quit: what was written already is what a power cut leaves.
    kill (app->pid, SIGKILL);
    waitpid (app->pid, nullptr, 0);
    app->pid = -1;
    EXPECT_EQ (inputChannels(), "0");
}

TEST_F (SetUpFixture, AStatusPagePortInUseIsRefused)
{
    juce::StreamingSocket taken;
    ASSERT_TRUE (taken.createListener (0, "127.0.0.1"));
    const auto port = std::to_string (taken.getBoundPort());
    EXPECT_EQ (
        exitOf ({ "--headless", "--settings", scratch.getChildFile ("web.settings").getFullPathName().toStdString(), "--web", port }), 2);
    ASSERT_EQ (lines().size(), 1) << log.loadFileAsString();
    EXPECT_TRUE (lines()[0].startsWith ("orvo-ltc-monitor: --web: cannot listen on 127.0.0.1:" + juce::String (port))) << lines()[0];

    EXPECT_EQ (exitOf ({ "--headless", "--web", "300.1.1.1:80" }), 2);
    EXPECT_TRUE (lines()[0].startsWith ("orvo-ltc-monitor: --web: expects [ADDRESS:]PORT")) << lines()[0];
}

TEST_F (SetUpFixture, TheStatusPageIsSetInTheWindowAndKept)
{
    ASSERT_NO_FATAL_FAILURE (startDisplay());
    ASSERT_NO_FATAL_FAILURE (startJackServer());

    const auto settings = scratch.getChildFile ("page.settings");
    auto app = run ({ "--settings", settings.getFullPathName().toStdString() }, log);
    ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 20)) << log.loadFileAsString();
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    // Options > Status page..., the field, a port, Return.
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const auto port = std::to_string (probe.getBoundPort());
    probe.close();
    ASSERT_TRUE (clickInAppWindow (40, 13));
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    ASSERT_TRUE (clickInAppWindow (106, 141));
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    ASSERT_TRUE (clickInAppWindow (426, 323));
    for (const auto& keys :
         std::vector<std::vector<std::string>> { { "key", "ctrl+a" }, { "type", "--delay", "30", port }, { "key", "Return" } })
    {
        std::vector<std::string> args { "xdotool" };
        args.insert (args.end(), keys.begin(), keys.end());
        Child typing (args);
        EXPECT_EQ (typing.exitStatus (10), 0);
    }
    const auto answers = [&]
    {
        juce::StreamingSocket socket;
        if (!socket.connect ("127.0.0.1", std::stoi (port), 500))
            return false;
        const std::string request = "GET /status HTTP/1.0\r\n\r\n";
        socket.write (request.data(), (int) request.size());
        char reply[16] = {};
        return socket.waitUntilReady (true, 2000) == 1 && socket.read (reply, 15, false) > 0 &&
               std::string (reply).find (" 200") != std::string::npos;
    };
    EXPECT_TRUE (waitFor (answers, 3)) << "no status page on " << port;
    juce::PropertiesFile::Options options;
    EXPECT_EQ (juce::PropertiesFile (settings, options).getValue ("statusPage"), juce::String ("127.0.0.1:" + port));

    // A later run serves it again without being asked.
    ASSERT_TRUE (app->stop());
    unsetenv ("DISPLAY");
    auto again = run ({ "--headless", "--settings", settings.getFullPathName().toStdString() }, log);
    EXPECT_TRUE (waitFor (answers, 10)) << log.loadFileAsString();
    EXPECT_TRUE (waitForText (log, "Status page: http://127.0.0.1:" + juce::String (port) + "/")) << log.loadFileAsString();
}
