/*
 * Tests two parts of the standalone app's settings: the audio device chosen on a first run, and
 * the care taken of a settings file that can't be read. The first tests pass lists of JACK devices
 * and ports to the choosing functions and read the result back from the "audioSetup" XML. The
 * others work on real files in a temporary folder, with a SettingsFileGuard set over a
 * PropertiesFile, and reread the disk to see what was written and when.
 */
#include "app/FirstRunSettings.h"
#include "app/SettingsFileGuard.h"

#include <gtest/gtest.h>

namespace
{
// Gives "(none)" when the key is missing or its value doesn't parse as XML, so a row can state "no
// set-up" as plain text.
juce::String savedDeviceType (juce::PropertySet& settings)
{
    const auto xml = settings.getXmlValue ("audioSetup");
    return xml != nullptr ? xml->getStringAttribute ("deviceType") : juce::String ("(none)");
}
} // namespace

TEST (StandaloneSettings, FirstRunPicksARunningJackServerAndASavedChoiceWins)
{
    struct Row
    {
        const char* savedType; // nullptr: no saved device; "": an empty set-up, as the framework saves none
        JackServerDevices jack;
        const char* expectedType;
    };
    const Row rows[] = {
        { nullptr, { { "system" }, { "system" }, {} }, "JACK" }, // first run, server running
        { nullptr, { {}, { "system" }, {} }, "JACK" },           // a server with outputs only
        { nullptr, {}, "(none)" },                               // no server: the framework's default
        { "ALSA", { { "system" }, { "system" }, {} }, "ALSA" },  // the user's saved choice
        { "JACK", {}, "JACK" },                                  // saved JACK, server not running now
        { "", { { "system" }, { "system" }, {} }, "JACK" },      // an empty saved set-up is no choice
    };

    for (const auto& row : rows)
    {
        juce::PropertySet settings;
        // The null test has to come before the dereference. The cast selects the XmlElement
        // overload; a null element leaves the key present but without XML, unlike the first-run
        // rows, where the key is absent.
        if (row.savedType != nullptr && *row.savedType == 0)
            settings.setValue ("audioSetup", (const juce::XmlElement*) nullptr);
        else if (row.savedType != nullptr)
        {
            juce::XmlElement setup ("DEVICESETUP");
            setup.setAttribute ("deviceType", row.savedType);
            settings.setValue ("audioSetup", &setup);
        }
        chooseFirstRunAudioDevice (settings, row.jack);
        EXPECT_EQ (savedDeviceType (settings), row.expectedType) << (row.savedType ? row.savedType : "first run");
    }

    juce::PropertySet firstRun;
    // No ports are listed here, so the names have to come from the device lists: "system" in both
    // directions, although "other" is offered as an input too.
    chooseFirstRunAudioDevice (firstRun, { { "system", "other" }, { "system" }, {} });
    const auto xml = firstRun.getXmlValue ("audioSetup");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("audioInputDeviceName"), "system");
    EXPECT_EQ (xml->getStringAttribute ("audioOutputDeviceName"), "system");
}

namespace
{
// A server's ports: "client:port" with o (output) or i (input), p (physical), m (MIDI).
std::vector<JackPort> portsOf (std::initializer_list<std::pair<const char*, const char*>> list)
{
    std::vector<JackPort> ports;
    for (const auto& [name, kind] : list)
    {
        const juce::String k (kind);
        // Without "o" a port counts as an input; "i" itself is never looked at. The "m" test is
        // negated because that field is true for audio: "opm" gives true, false, true.
        ports.push_back ({ name, k.contains ("o"), !k.contains ("m"), k.contains ("p") });
    }
    return ports;
}

// Base 2 prints the highest channel first, so "1100" means channels 2 and 3, counted from 0.
juce::String describe (const JackPortChoice& choice)
{
    return choice.isEmpty() ? juce::String ("(none)") : choice.client + " " + choice.channels.toString (2);
}
} // namespace

// The physical flag alone can't settle the choice: one row has capture ports that aren't physical,
// another a monitor that is.
TEST (StandaloneSettings, AFirstRunUnderJackListensToACaptureSourceNeverAMonitor)
{
    struct Row
    {
        const char* what;
        std::vector<JackPort> ports;
        const char* capture; // client and channel bits, the framework's channel numbers
        const char* playback;
    };
    // Bits count a client's ports of one direction in list order. The PipeWire card lists two
    // monitors before its two capture ports, so the monitors hold bits 0 and 1 and the captures
    // give 1100. Three capture ports in the first row still give 11: two channels are the most
    // expected.
    const Row rows[] = {
        { "jackd: the system ports, an app's outputs listed first",
          portsOf ({ { "player:out_1", "o" },
                     { "system:capture_1", "op" },
                     { "system:capture_2", "op" },
                     { "system:capture_3", "op" },
                     { "system:playback_1", "ip" },
                     { "system:playback_2", "ip" } }),
          "system 11", "system 11" },
        { "PipeWire: a card's sink and source as one client, the monitors first",
          portsOf ({ { "Card:monitor_FL", "o" },
                     { "Card:monitor_FR", "o" },
                     { "Card:capture_FL", "op" },
                     { "Card:capture_FR", "op" },
                     { "Card:playback_FL", "ip" },
                     { "Card:playback_FR", "ip" } }),
          "Card 1100", "Card 11" },
        { "PipeWire: MIDI ports of the bridge first, a mono source",
          portsOf ({ { "Midi-Bridge:capture_0", "opm" },
                     { "Sink:monitor_FL", "o" },
                     { "Sink:monitor_FR", "o" },
                     { "Mic:capture_MONO", "op" },
                     { "Sink:playback_FL", "ip" },
                     { "Sink:playback_FR", "ip" } }),
          "Mic 1", "Sink 11" },
        { "a virtual source (capture ports not physical) beside a sink",
          portsOf ({ { "Card:monitor_FL", "o" },
                     { "Card:monitor_FR", "o" },
                     { "Card:capture_FL", "o" },
                     { "Card:capture_FR", "o" },
                     { "Card:playback_FL", "ip" },
                     { "Card:playback_FR", "ip" },
                     { "Card:input_FL", "ip" } }),
          "Card 1100", "Card 11" },
        { "only a sink (its monitors are physical here) and an app: no input",
          portsOf ({ { "player:output_FL", "o" }, { "Sink:monitor_FL", "op" }, { "Sink:playback_FL", "ip" } }), "(none)", "Sink 1" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EXPECT_EQ (describe (chooseJackCapture (row.ports)), row.capture);
        EXPECT_EQ (describe (chooseJackPlayback (row.ports)), row.playback);

        // The same choice reaches the saved set-up the framework opens.
        juce::PropertySet settings;
        // No row has a client called "x", so the names checked below can come only from the ports.
        chooseFirstRunAudioDevice (settings, { { "x" }, { "x" }, row.ports });
        const auto xml = settings.getXmlValue ("audioSetup");
        ASSERT_NE (xml, nullptr);
        const auto capture = chooseJackCapture (row.ports);
        EXPECT_EQ (xml->getStringAttribute ("audioInputDeviceName"), capture.client);
        // With no capture chosen, the set-up is still saved for its playback side. A missing
        // attribute also reads as an empty string, so either form passes.
        EXPECT_EQ (xml->getStringAttribute ("audioDeviceInChans"), capture.isEmpty() ? "" : capture.channels.toString (2));
    }

    // A client the user names: its capture ports, not its monitors.
    const auto card = rows[1].ports;
    EXPECT_EQ (describe (chooseJackCaptureOf (card, "Card")), "Card 1100");
    // Naming a client lifts the preference for physical ports: "player" has one plain output and
    // lost to "system" above, but is accepted here.
    EXPECT_EQ (describe (chooseJackCaptureOf (rows[0].ports, "player")), "player 1");
}

// Each test gets its own folder. TemporaryFile supplies only an unused path, so SetUp makes the
// directory, and TearDown deletes it with its contents.
struct SettingsFileFixture : testing::Test
{
    juce::TemporaryFile folder;
    juce::File file;

    void SetUp() override
    {
        ASSERT_TRUE (folder.getFile().createDirectory());
        file = folder.getFile().getChildFile ("Orvo LTC Monitor.settings");
    }
    void TearDown() override { folder.getFile().deleteRecursively(); }

    juce::File badCopy() const { return file.getSiblingFile ("Orvo LTC Monitor.settings.bad"); }

    static juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        // A negative delay turns off the timed save, so a write can come only from an explicit
        // save or from the destructor.
        o.millisecondsBeforeSaving = -1;
        return o;
    }
};

TEST_F (SettingsFileFixture, AnUnreadableFileIsKeptUntilTheUserChangesSomething)
{
    // An empty file, XML cut off in the middle and plain text: three ways to be unreadable.
    for (const char* content : { "", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"filterS", "not xml at all" })
    {
        ASSERT_TRUE (file.replaceWithText (content));
        // Removes the copy left by the previous round, so the check below can't pass on an old
        // one.
        badCopy().deleteFile();
        {
            juce::PropertiesFile settings (file, options());
            SettingsFileGuard guard (settings);
            EXPECT_TRUE (guard.fileWasUnreadable());
            // The copy must exist as soon as the guard is constructed, before anything can
            // overwrite the original.
            EXPECT_EQ (badCopy().loadFileAsString(), content);

            // What the host stores at start-up and on quit is not a change by the user.
            settings.setValue ("shouldMuteInput", false);
            // setValue has marked the settings as needing a save, which their destructor would
            // carry out. This call must come before that, or the original content would be lost.
            guard.beforeFinalSave();
        } // the settings file saves itself when destroyed, if it still needs to
        EXPECT_EQ (file.loadFileAsString(), content);

        {
            // The file on disk is still the unreadable one. This time the user's change must
            // replace it.
            juce::PropertiesFile settings (file, options());
            SettingsFileGuard guard (settings);
            settings.setValue ("filterState", "4.abcd");
            guard.userChangedSomething();
        }
        // A new object reads from disk, so the value can't come from the memory of the earlier
        // one.
        juce::PropertiesFile reread (file, options());
        EXPECT_TRUE (reread.isValidFile());
        EXPECT_EQ (reread.getValue ("filterState"), "4.abcd");
        EXPECT_EQ (badCopy().loadFileAsString(), content) << "the bad file stays beside it";
    }
}

TEST_F (SettingsFileFixture, AChangeIsWrittenAtOnceAndWhole)
{
    juce::PropertiesFile settings (file, options());
    SettingsFileGuard guard (settings);
    // A file that doesn't exist yet is not an unreadable one, so no copy is made.
    EXPECT_FALSE (guard.fileWasUnreadable());
    EXPECT_FALSE (badCopy().exists());

    settings.setValue ("filterState", "1.x");
    guard.userChangedSomething();
    // The first object is still alive, so its destructor can't have done the writing:
    // userChangedSomething must have saved already.
    EXPECT_EQ (juce::PropertiesFile (file, options()).getValue ("filterState"), "1.x");
    // No temporary file is left beside it.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (SettingsFileFixture, AnUnwritableFolderKeepsSettingsInMemory)
{
    // A plain file where the folder should be: nothing can be written below it, even as root.
    const auto notAFolder = folder.getFile().getChildFile ("blocked");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    juce::PropertiesFile settings (notAFolder.getChildFile ("Orvo LTC Monitor.settings"), options());
    SettingsFileGuard guard (settings);
    EXPECT_FALSE (guard.fileWasUnreadable());

    settings.setValue ("filterState", "1.x");
    guard.userChangedSomething();
    EXPECT_EQ (settings.getValue ("filterState"), "1.x");
    // The failed save must not have replaced the blocking file with a folder.
    EXPECT_TRUE (notAFolder.existsAsFile());
}
