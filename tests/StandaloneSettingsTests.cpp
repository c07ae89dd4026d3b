#include "app/FirstRunSettings.h"
#include "app/SettingsFileGuard.h"

#include <gtest/gtest.h>

namespace
{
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
        { nullptr, { { "system" }, { "system" } }, "JACK" }, // first run, server running
        { nullptr, { {}, { "system" } }, "JACK" },           // a server with outputs only
        { nullptr, {}, "(none)" },                           // no server: the framework's default
        { "ALSA", { { "system" }, { "system" } }, "ALSA" },  // the user's saved choice
        { "JACK", {}, "JACK" },                              // saved JACK, server not running now
        { "", { { "system" }, { "system" } }, "JACK" },      // an empty saved set-up is no choice
    };

    for (const auto& row : rows)
    {
        juce::PropertySet settings;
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
    chooseFirstRunAudioDevice (firstRun, { { "system", "other" }, { "system" } });
    const auto xml = firstRun.getXmlValue ("audioSetup");
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("audioInputDeviceName"), "system");
    EXPECT_EQ (xml->getStringAttribute ("audioOutputDeviceName"), "system");
}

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
        o.millisecondsBeforeSaving = -1;
        return o;
    }
};

TEST_F (SettingsFileFixture, AnUnreadableFileIsKeptUntilTheUserChangesSomething)
{
    for (const char* content : { "", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"filterS", "not xml at all" })
    {
        ASSERT_TRUE (file.replaceWithText (content));
        badCopy().deleteFile();
        {
            juce::PropertiesFile settings (file, options());
            SettingsFileGuard guard (settings);
            EXPECT_TRUE (guard.fileWasUnreadable());
            EXPECT_EQ (badCopy().loadFileAsString(), content);

            // What the host stores at start-up and on quit is not a change by the user.
            settings.setValue ("shouldMuteInput", false);
            guard.beforeFinalSave();
        } // the settings file saves itself when destroyed, if it still needs to
        EXPECT_EQ (file.loadFileAsString(), content);

        {
            juce::PropertiesFile settings (file, options());
            SettingsFileGuard guard (settings);
            settings.setValue ("filterState", "4.abcd");
            guard.userChangedSomething();
        }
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
    EXPECT_FALSE (guard.fileWasUnreadable());
    EXPECT_FALSE (badCopy().exists());

    settings.setValue ("filterState", "1.x");
    guard.userChangedSomething();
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
    EXPECT_TRUE (notAFolder.existsAsFile());
}
