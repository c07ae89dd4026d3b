// The standalone application: the framework's stock wrapper behaviour, except that
// the audio input is not muted on a first run.
#include <juce_core/system/juce_TargetPlatform.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "FirstRunSettings.h"

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> terminationRequested { false };

extern "C" void onTerminationSignal (int) { terminationRequested.store (true); }

class OrvoStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    OrvoStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config"; // as the stock wrapper: ~/.config/Orvo LTC Monitor.settings
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();
        applyFirstRunAudioDefaults (*settings);

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible (true);

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        // A session ending sends SIGTERM: quit the normal way, so the settings are saved.
        std::signal (SIGTERM, onTerminationSignal);
        startTimer (100);
#endif
    }

    void shutdown() override
    {
        stopTimer();
        // Every way out keeps the user's settings, also a quit that bypassed the window
        // (Ctrl+C in a terminal quits without a quit request).
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    void timerCallback() override
    {
        if (terminationRequested.exchange (false))
            systemRequestedQuit();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OrvoStandaloneApp(); }
