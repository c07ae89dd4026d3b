// The standalone application: the framework's stock wrapper behaviour, except that
// the audio input is not muted on a first run, a running JACK server is chosen on a
// first run, settings are saved soon after every change, and without a display the
// monitor runs as a headless bridge. This file is the wiring: what starts in which order,
// and what stops at quit.
#include <juce_core/system/juce_TargetPlatform.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "../core/MonitorProcessor.h"
#include "AudioDeviceChoice.h"
#include "CommandLine.h"
#include "CommandLineApply.h"
#include "FirstRunSettings.h"
#include "HeadlessRun.h"
#include "LibraryMessages.h"
#include "MonitorWindow.h"
#include "SettingsKeeper.h"
#include "SourceDialog.h"
#include "StatusPageHost.h"
#include "WindowsSession.h"

#include <cstdio>

namespace
{
class OrvoStandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    OrvoStandaloneApp() = default;

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        windowssession::attachToParentConsole();
        // The command line first: a value it refuses leaves everything, the settings file too, as it was.
        const auto parsed = parseCommandLine (getCommandLineParameterArray());
        if (parsed.error.isNotEmpty())
            return refuse (parsed.error);
        commandLine = parsed.options;
        // Our one line says why a device does not run; the libraries' own thirty only when asked.
        quietAudioLibraryMessages (commandLine.verbose, commandLine.verbose);
        if (commandLine.help || commandLine.version || commandLine.listDevices)
        {
            const auto text = commandLine.help      ? commandLineHelp()
                              : commandLine.version ? getApplicationName() + " " + getApplicationVersion() + "\n"
                                                    : audiodevice::deviceList();
            std::printf ("%s", text.toRawUTF8());
            std::fflush (stdout);
            quit();
            return;
        }
        int mtcPort = 0;
        if (commandLine.mtcEnabled.value_or (false))
        {
            mtcPort = commandlineapply::mtcPortNamed (commandLine.mtcPortName);
            if (mtcPort == 0)
                return refuse ("--mtc: expects the name of a MIDI output as --list-devices shows it, got '" + commandLine.mtcPortName +
                               "'");
        }

        const auto options = SettingsKeeper::fileOptions (getApplicationName());
        const auto file = commandLine.settingsFile.isNotEmpty()
                              ? juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.settingsFile)
                              : options.getDefaultFile();
        const bool forThisRunOnly = (commandLine.setsParameters() || commandLine.setsAudio()) && !commandLine.save;
        if (const auto why = settings.open (file, options, commandLine.save, forThisRunOnly); why.isNotEmpty())
            return refuse (why);
        auto& settingsFile = settings.file();
        applyFirstRunAudioDefaults (settingsFile);
        chooseFirstRunAudioDevice (settingsFile, audiodevice::probeJackServer());

        if (!commandLine.headless && headless::displayAvailable())
        {
            mainWindow = std::make_unique<MonitorWindow> (
                getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                &settingsFile, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
            mainWindow->onStatusPageChosen = [this] { statusPage.askWhere(); };
            mainWindow->onSourceChosen = [this]
            {
                if (auto* holder = pluginHolder())
                    sourcedialog::show ([this] { return monitorProcessor(); }, holder->deviceManager);
            };
            mainWindow->setVisible (true);
            settings.showDialogs (true);
        }
        else
        {
            // No window: the holder alone opens the device, restores the state and runs the bridge.
            headlessHolder = std::make_unique<juce::StandalonePluginHolder> (
                &settingsFile, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        }

        settings.reportStateProblems();
        auto* holder = pluginHolder();
        if (holder == nullptr)
            return refuse ("the audio device could not be set up");
        if (const auto why = commandlineapply::apply (commandLine, holder->deviceManager, monitorProcessor(), mtcPort); why.isNotEmpty())
            return refuse (why);
        if (const auto why = statusPage.start(); why.isNotEmpty())
            return refuse (why);
        if (commandLine.save && (commandLine.setsParameters() || commandLine.setsAudio()))
            if (const auto why = settings.saveGiven (commandLine.setsAudio()); why.isNotEmpty())
                return refuse (why);
        settings.watchFromHere();

        headless::listenForSignals();
        // Windows: Ctrl+C, a closed console, log-off and shut-down; and a plain taskkill where no window shows.
        windowssession::stopCleanlyOnConsoleEvents (headless::terminationRequest());
        if (mainWindow == nullptr)
            windowssession::listenForCloseRequests (headless::terminationRequest(),
                                                    [this]
                                                    {
                                                        // Windows ends the program once this returns.
                                                        if (auto* h = pluginHolder(); h != nullptr && !settings.keepsFileAsItWas())
                                                        {
                                                            h->savePluginState();
                                                            h->saveAudioDeviceState();
                                                        }
                                                        settings.writeFinal();
                                                    });
        if (headlessHolder != nullptr)
        {
            // Once every option is followed and saved, and a stop is heard: a refusal stands
            // alone, and a SIGTERM right after this line still quits the normal way.
            std::printf ("Orvo LTC Monitor runs without a window. Stop it with Ctrl+C or SIGTERM.\n");
            std::fflush (stdout);
        }
        if (statusPage.servedAt().isNotEmpty())
        {
            std::printf ("Status page: http://%s/ (read-only; /status and /log as JSON)\n", statusPage.servedAt().toRawUTF8());
            std::fflush (stdout);
        }
        startTimer (timerMs);
    }

    void shutdown() override
    {
        stopTimer();
        statusPage.stopPublishing();
        // Every way out keeps the user's settings, also a quit that bypassed the window.
        if (auto* holder = pluginHolder(); holder != nullptr && !settings.keepsFileAsItWas())
            holder->savePluginState();
        // The audio stops with the window or the holder; only then does the feed it pushes into go.
        settings.showDialogs (false);
        mainWindow = nullptr;
        headlessHolder = nullptr;
        statusPage.stop();
        settings.writeFinal();
        windowssession::quitFinished();
    }

    void systemRequestedQuit() override
    {
        if (auto* holder = pluginHolder(); holder != nullptr && !settings.isReadOnly())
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

    MonitorProcessor* monitorProcessor() const
    {
        auto* holder = pluginHolder();
        return holder != nullptr ? dynamic_cast<MonitorProcessor*> (holder->processor.get()) : nullptr;
    }

    void timerCallback() override
    {
        if (headless::terminationRequest().exchange (false))
        {
            systemRequestedQuit();
            return;
        }
        if (headless::takeReloadRequest())
            settings.reload();
        settings.saveChanges();

        if (auto* holder = pluginHolder())
            if (auto report = audiodevice::inputReport (holder->deviceManager, monitorProcessor(), jackLatency);
                report.text != shownAudioInput)
            {
                shownAudioInput = report.text;
                if (headlessHolder != nullptr)
                {
                    std::printf ("%s%s\n", report.failed ? "No audio: " : "Audio input: ", report.text.toRawUTF8());
                    std::fflush (stdout);
                }
                if (auto* processor = monitorProcessor())
                    processor->audioInput = std::move (report);
            }
        statusPage.checkLogFile();

        // Without a window, a line a second tells the user what the window would show.
        if (headlessHolder != nullptr && ++ticksSinceStatus * timerMs >= 1000)
        {
            ticksSinceStatus = 0;
            if (auto* processor = monitorProcessor())
            {
                std::printf ("%s\n", headless::statusLine (*processor).toRawUTF8());
                std::fflush (stdout);
            }
        }
    }

    // An option the app cannot follow: one line, exit status 2, the settings file as it was.
    void refuse (const juce::String& why)
    {
        std::fprintf (stderr, "orvo-ltc-monitor: %s\n", why.toRawUTF8());
        std::fflush (stderr);
        settings.refused();
        setApplicationReturnValue (2);
        quit();
    }

    CommandLineOptions commandLine;
    SettingsKeeper settings { [this] { return pluginHolder(); } };
    StatusPageHost statusPage { [this] { return pluginHolder(); }, settings, commandLine };
    juce::String shownAudioInput;
    JackInputLatency jackLatency;
    std::unique_ptr<MonitorWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    int ticksSinceStatus = 0;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OrvoStandaloneApp(); }
