// The standalone application: the framework's stock wrapper behaviour, except that
// the audio input is not muted on a first run, a running JACK server is chosen on a
// first run, settings are saved soon after every change, and without a display the
// monitor runs as a headless bridge.
#include <juce_core/system/juce_TargetPlatform.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "../core/MonitorProcessor.h"
#include "../editor/MonitorTexts.h"
#include "../ltc/TimecodeText.h"
#include "FirstRunSettings.h"
#include "SettingsFileGuard.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#endif

namespace
{
std::atomic<bool> terminationRequested { false };

extern "C" void onTerminationSignal (int) { terminationRequested.store (true); }

// SIGHUP, as services are told to: read the settings file again.
std::atomic<bool> reloadRequested { false };
extern "C" void onHangupSignal (int) { reloadRequested.store (true); }

// Whether a window can be shown. On Linux the framework crashes creating a window
// without an X server, so ask the server ourselves before touching any window code.
bool displayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return false;
    if (auto* display = XOpenDisplay (name))
    {
        XCloseDisplay (display);
        return true;
    }
    return false;
#else
    return true;
#endif
}

JackServerDevices probeJackServer()
{
    JackServerDevices found;
    if (std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
    {
        jack->scanForDevices(); // lists nothing when no server runs; never starts one
        found.inputs = jack->getDeviceNames (true);
        found.outputs = jack->getDeviceNames (false);
    }
    return found;
}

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
        // The file is written when the user changes something (see timerCallback) and on quit,
        // not on the framework's own delay, which would also rewrite an unreadable file.
        options.millisecondsBeforeSaving = -1;
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();
        settingsGuard.emplace (*settings);
        applyFirstRunAudioDefaults (*settings);
        chooseFirstRunAudioDevice (*settings, probeJackServer());

        if (displayAvailable())
        {
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
            mainWindow->setVisible (true);
        }
        else
        {
            // No window: the holder alone opens the device, restores the state and runs the bridge.
            headlessHolder = std::make_unique<juce::StandalonePluginHolder> (
                settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
            std::printf ("Orvo LTC Monitor runs without a window (no display). Stop it with Ctrl+C or SIGTERM.\n");
            std::fflush (stdout);
        }

        lastSavedState = currentState();

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        // A session ending sends SIGTERM, a terminal Ctrl+C SIGINT: quit the normal way, so the settings are saved.
        std::signal (SIGTERM, onTerminationSignal);
        std::signal (SIGINT, onTerminationSignal);
        std::signal (SIGHUP, onHangupSignal);
#endif
        startTimer (timerMs);
    }

    void shutdown() override
    {
        stopTimer();
        // Every way out keeps the user's settings, also a quit that bypassed the window.
        if (auto* holder = pluginHolder())
            holder->savePluginState();
        mainWindow = nullptr;
        headlessHolder = nullptr;
        if (settingsGuard.has_value())
            settingsGuard->beforeFinalSave();
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (auto* holder = pluginHolder())
            holder->savePluginState();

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
    static constexpr int timerMs = 250;

    juce::StandalonePluginHolder* pluginHolder() const noexcept
    {
        if (mainWindow != nullptr)
            return mainWindow->pluginHolder.get();
        return headlessHolder.get();
    }

    juce::MemoryBlock currentState() const
    {
        juce::MemoryBlock block;
        if (auto* holder = pluginHolder(); holder != nullptr && holder->processor != nullptr)
            holder->processor->getStateInformation (block);
        return block;
    }

    void timerCallback() override
    {
        if (terminationRequested.exchange (false))
        {
            systemRequestedQuit();
            return;
        }

        if (reloadRequested.exchange (false))
            reloadSettings();

        // Settings survive a kill: within a tick of a change to a parameter or the address
        // the settings file is written (whole, then renamed into place).
        if (auto state = currentState(); state != lastSavedState)
        {
            if (auto* holder = pluginHolder())
                holder->savePluginState();
            settingsGuard->userChangedSomething();
            lastSavedState = std::move (state);
        }

        if (headlessHolder != nullptr && ++ticksSinceStatus * timerMs >= 1000)
        {
            ticksSinceStatus = 0;
            printHeadlessStatus();
        }
    }

    // The parameters and the Art-Net address as the file now holds them (edited by hand or by
    // another tool); a file that cannot be read changes nothing. Not a change of the user's
    // here: nothing is written back.
    void reloadSettings()
    {
        auto* settings = appProperties.getUserSettings();
        auto* holder = pluginHolder();
        const bool read = settings->reload();
        if (read && holder != nullptr)
        {
            holder->reloadPluginState();
            lastSavedState = currentState();
        }
        const auto line = juce::String (read ? "Settings read again from " : "Settings file could not be read, nothing changed: ") +
                          settings->getFile().getFullPathName();
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    // Without a window, a line a second tells the user what the window would show.
    void printHeadlessStatus() const
    {
        auto* processor = dynamic_cast<MonitorProcessor*> (headlessHolder->processor.get());
        if (processor == nullptr)
            return;
        const auto& bridge = processor->outputBridge;
        const auto rate = static_cast<FrameRate> (processor->displayFrameRate.load());
        const auto timecode = processor->ltcSeen.load()
                                  ? juce::String (formatTimecode (fromFrameIndex (processor->displayFrameIndex.load(), rate), rate))
                                  : juce::String ("--:--:--:--");
        const auto line = timecode + "  " + juce::String (frameRateText (rate, processor->sourceSpeed.load())) + "  " +
                          syncStateLabel (static_cast<SyncState> (processor->syncState.load())).text + "  " +
                          outputStatusLine (bridge.artNetPacketsSent.load(), bridge.mtcMessagesSent.load(), bridge.openMidiPort.load() > 0,
                                            bridge.droppedEvents.load());
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    juce::ApplicationProperties appProperties;
    std::optional<SettingsFileGuard> settingsGuard;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    juce::MemoryBlock lastSavedState;
    int ticksSinceStatus = 0;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OrvoStandaloneApp(); }
