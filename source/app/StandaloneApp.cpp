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

#include "../bridge/Ipv4Text.h"
#include "../core/MonitorProcessor.h"
#include "../editor/MonitorTexts.h"
#include "../ltc/TimecodeText.h"
#include "../status/HostNames.h"
#include "../status/StatusService.h"
#include "CommandLine.h"
#include "FirstRunSettings.h"
#include "JackPortChoice.h"
#include "LibraryMessages.h"
#include "SettingsFileGuard.h"
#include "SettingsLock.h"
#include "WindowsSession.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#undef KeyPress // X11's event name, not the framework's class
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

// Names in quotes, as a device's own name may hold commas.
juce::String quotedList (const juce::StringArray& names)
{
    juce::StringArray quoted;
    for (const auto& name : names)
        quoted.add ("'" + name + "'");
    return quoted.joinIntoString (", ");
}

// Why a settings file cannot be written, in a few words.
juce::String whyNotWritable (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    if (file.isDirectory())
        return "it is a folder";
    if (!folder.isDirectory())
        return folder.exists() ? "its folder " + folder.getFullPathName() + " is a file" : "its folder cannot be made";
    if (!folder.hasWriteAccess())
        return "its folder is not writable";
    if (file.exists() && !file.hasWriteAccess())
        return "the file is read-only";
    return "the write failed (disk full?)";
}

constexpr auto noJackServer = "no JACK server runs";

// Why the device manager runs no device, in a few words ("no JACK server runs", "ALSA has no
// device here"); what to do about it is for the caller to say.
juce::String whyNoAudioDevice (juce::AudioDeviceManager& devices)
{
    const auto typeName = devices.getCurrentAudioDeviceType();
    auto* type = devices.getCurrentDeviceTypeObject();
    const bool none = type == nullptr || (type->getDeviceNames (true).isEmpty() && type->getDeviceNames (false).isEmpty());
    if (typeName.isEmpty())
        return "no audio device found here";
    if (typeName == "JACK" && none)
        return noJackServer;
    if (auto* device = devices.getCurrentAudioDevice())
        return typeName + " '" + device->getName() + "' stopped";
    return typeName + (none ? " has no device here" : " could not open a device");
}

JackServerDevices probeJackServer()
{
    JackServerDevices found;
    if (std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
    {
        jack->scanForDevices(); // lists nothing when no server runs; never starts one
        found.inputs = jack->getDeviceNames (true);
        found.outputs = jack->getDeviceNames (false);
        if (!found.inputs.isEmpty() || !found.outputs.isEmpty())
            found.ports = listJackPorts();
    }
    return found;
}

// The framework's window with one more item in its Options menu: the status page.
class MonitorWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;
    std::function<void()> onStatusPageChosen;

private:
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));
        m.addSeparator();
        m.addItem (statusPageItem, "Status page...");
        m.showMenuAsync (juce::PopupMenu::Options(),
                         [safe = juce::Component::SafePointer<MonitorWindow> (this)] (int result)
                         {
                             if (safe == nullptr || result == 0)
                                 return;
                             if (result == statusPageItem)
                             {
                                 if (safe->onStatusPageChosen)
                                     safe->onStatusPageChosen();
                             }
                             else
                                 safe->handleMenuResult (result);
                         });
    }

    static constexpr int statusPageItem = 100;
};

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
        settingsOptions = options;
    }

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
                                                    : deviceList();
            std::printf ("%s", text.toRawUTF8());
            std::fflush (stdout);
            quit();
            return;
        }
        int mtcPort = 0;
        if (commandLine.mtcEnabled.value_or (false))
        {
            const auto outputs = orvoltc::systemMidiOutputs().getAvailableDevices();
            for (int i = 0; i < outputs.size() && i < ParameterRange::mtcPortHighest; ++i)
                if (outputs.getReference (i).name == commandLine.mtcPortName)
                    mtcPort = i + 1;
            if (mtcPort == 0)
                return refuse ("--mtc: expects the name of a MIDI output as --list-devices shows it, got '" + commandLine.mtcPortName +
                               "'");
        }

        const auto file = commandLine.settingsFile.isNotEmpty()
                              ? juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.settingsFile)
                              : settingsOptions.getDefaultFile();
        settingsFile = std::make_unique<juce::PropertiesFile> (file, settingsOptions);
        auto* settings = settingsFile.get();
        // A second instance on the same file would overwrite the first one's changes: it runs
        // with the settings as they are and writes nothing.
        settingsLock = std::make_unique<SettingsLock> (file);
        readOnly = settingsLock->isHeldElsewhere();
        if (readOnly && commandLine.save)
            return refuse ("--save: another Orvo LTC Monitor uses " + file.getFullPathName() + "; nothing was written");
        if (readOnly)
        {
            std::printf ("Another Orvo LTC Monitor uses %s: this one runs with those settings and saves nothing.\n",
                         file.getFullPathName().toRawUTF8());
            std::fflush (stdout);
        }
        settingsGuard.emplace (*settings);
        applyFirstRunAudioDefaults (*settings);
        chooseFirstRunAudioDevice (*settings, probeJackServer());

        if (!commandLine.headless && displayAvailable())
        {
            mainWindow = std::make_unique<MonitorWindow> (
                getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
            mainWindow->onStatusPageChosen = [this] { askForStatusPage(); };
            mainWindow->setVisible (true);
        }
        else
        {
            // No window: the holder alone opens the device, restores the state and runs the bridge.
            headlessHolder = std::make_unique<juce::StandalonePluginHolder> (
                settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        }

        reportStateProblems();
        if (const auto why = applyCommandLine (mtcPort); why.isNotEmpty())
            return refuse (why);
        if (const auto why = startStatus(); why.isNotEmpty())
            return refuse (why);
        if (commandLine.save && (commandLine.setsParameters() || commandLine.setsAudio()))
        {
            pluginHolder()->savePluginState();
            if (commandLine.setsAudio())
                pluginHolder()->saveAudioDeviceState();
            if (!settingsGuard->userChangedSomething())
                return refuse ("--save: cannot write the settings to " + settingsFile->getFile().getFullPathName() + ": " +
                               whyNotWritable (settingsFile->getFile()));
        }
        lastSavedState = currentState();
        lastAudioState = currentAudioState();

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        // A session ending sends SIGTERM, a terminal Ctrl+C SIGINT: quit the normal way, so the settings are saved.
        std::signal (SIGTERM, onTerminationSignal);
        std::signal (SIGINT, onTerminationSignal);
        std::signal (SIGHUP, onHangupSignal);
#endif
        // Windows: Ctrl+C, a closed console, log-off and shut-down; and a plain taskkill where no window shows.
        windowssession::stopCleanlyOnConsoleEvents (terminationRequested);
        if (mainWindow == nullptr)
            windowssession::listenForCloseRequests (terminationRequested,
                                                    [this]
                                                    {
                                                        // Windows ends the program once this returns.
                                                        if (auto* holder = pluginHolder(); holder != nullptr && !keepsFileAsItWas())
                                                        {
                                                            holder->savePluginState();
                                                            holder->saveAudioDeviceState();
                                                        }
                                                        writeFinalSettings();
                                                    });
        if (headlessHolder != nullptr)
        {
            // Once every option is followed and saved, and a stop is heard: a refusal stands
            // alone, and a SIGTERM right after this line still quits the normal way.
            std::printf ("Orvo LTC Monitor runs without a window. Stop it with Ctrl+C or SIGTERM.\n");
            std::fflush (stdout);
        }
        if (servedAt.isNotEmpty())
        {
            std::printf ("Status page: http://%s/ (read-only; /status and /log as JSON)\n", servedAt.toRawUTF8());
            std::fflush (stdout);
        }
        startTimer (timerMs);
    }

    void shutdown() override
    {
        stopTimer();
        statusPublisher.stopTimer();
        // Every way out keeps the user's settings, also a quit that bypassed the window.
        if (auto* holder = pluginHolder(); holder != nullptr && !keepsFileAsItWas())
            holder->savePluginState();
        // The audio stops with the window or the holder; only then does the feed it pushes into go.
        mainWindow = nullptr;
        headlessHolder = nullptr;
        status = nullptr;
        writeFinalSettings();
        windowssession::quitFinished();
    }

    void systemRequestedQuit() override
    {
        if (auto* holder = pluginHolder(); holder != nullptr && !readOnly)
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

    // Settings given on the command line apply to this run only, unless saved or changed since.
    bool keepsFileAsItWas() const
    {
        return refused || readOnly ||
               ((commandLine.setsParameters() || commandLine.setsAudio()) && !commandLine.save && !userChangedSomething);
    }

    void writeFinalSettings()
    {
        if (settingsGuard.has_value())
            settingsGuard->beforeFinalSave();
        if (settingsFile != nullptr)
        {
            if (keepsFileAsItWas())
                settingsFile->setNeedsToBeSaved (false);
            if (!settingsFile->saveIfNeeded())
                reportSaveFailure();
        }
    }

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
        if (auto state = currentState(); state != lastSavedState && !readOnly)
        {
            if (auto* holder = pluginHolder())
                holder->savePluginState();
            noteSaved (settingsGuard->userChangedSomething());
            userChangedSomething = true;
            lastSavedState = std::move (state);
        }

        // So does a device chosen in the Audio/MIDI settings: the user's choice, kept also in a
        // run whose options were for that run only.
        if (auto audio = currentAudioState(); audio != lastAudioState && !readOnly)
        {
            lastAudioState = std::move (audio);
            if (auto* holder = pluginHolder(); holder != nullptr && lastAudioState.isNotEmpty())
            {
                holder->saveAudioDeviceState();
                noteSaved (settingsGuard->userChangedSomething());
            }
        }

        if (auto report = audioInputReport(); report.text != shownAudioInput)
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
        if (status != nullptr && !logProblemSaid)
            if (const auto problem = status->log().fileProblem(); !problem.empty())
            {
                // Said once: the log goes on in memory and on the page.
                std::fprintf (stderr, "orvo-ltc-monitor: event log: %s\n", problem.c_str());
                std::fflush (stderr);
                logProblemSaid = true;
            }

        if (headlessHolder != nullptr && ++ticksSinceStatus * timerMs >= 1000)
        {
            ticksSinceStatus = 0;
            printHeadlessStatus();
        }
    }

    // The event log beside the settings file (not in a second instance, which writes nothing)
    // and the status page where asked for: on the command line, or as saved. Returns why a
    // page asked for on the command line cannot be served.
    juce::String startStatus()
    {
        auto* processor = monitorProcessor();
        if (processor == nullptr)
            return {};
        const auto logFile = readOnly ? juce::File() : settingsFile->getFile().withFileExtension (".log");
        status = std::make_unique<orvostatus::StatusService> (std::filesystem::path (logFile.getFullPathName().toStdString()));
        publishStatus();
        statusPublisher.tick = [this] { publishStatus(); };
        statusPublisher.startTimerHz (20);

        const bool fromCommandLine = commandLine.web.isNotEmpty();
        if ((fromCommandLine || commandLine.webHosts.isNotEmpty()) && commandLine.save && !readOnly)
        {
            if (fromCommandLine)
                settingsFile->setValue (statusPageKey, commandLine.web);
            if (commandLine.webHosts.isNotEmpty())
                settingsFile->setValue (statusPageHostsKey, commandLine.webHosts);
            noteSaved (settingsFile->saveIfNeeded());
        }
        const auto where = fromCommandLine ? commandLine.web : settingsFile->getValue (statusPageKey, "off");
        if (const auto why = serveStatusPage (where); why.isNotEmpty())
        {
            if (fromCommandLine)
                return "--web: " + why;
            std::fprintf (stderr, "orvo-ltc-monitor: the saved status page %s: %s\n", where.toRawUTF8(), why.toRawUTF8());
            std::fflush (stderr);
        }
        return {};
    }

    static constexpr auto statusPageKey = "statusPage";
    static constexpr auto statusPageHostsKey = "statusPageHosts";

    // Serves the page at ADDRESS:PORT, or none for "off"; returns why it cannot.
    juce::String serveStatusPage (const juce::String& where)
    {
        status->stopServing();
        servedAt.clear();
        if (where == "off" || where.isEmpty())
            return {};
        const auto host = where.upToLastOccurrenceOf (":", false, false);
        const int port = where.fromLastOccurrenceOf (":", false, false).getIntValue();
        if (const auto why = status->serve (host.toStdString(), port, pageHostNames (host)); !why.empty())
            return why;
        servedAt = where;
        return {};
    }

    // The names a request may give in its Host header besides the loopback ones and the address
    // listened on: on a network, the machine's own names and addresses, and the user's.
    std::vector<std::string> pageHostNames (const juce::String& address) const
    {
        std::vector<std::string> names;
        if (orvostatus::isLoopback (address.toStdString()))
            return names;
        const auto computer = juce::SystemStats::getComputerName().toLowerCase();
        if (computer.isNotEmpty())
        {
            names.push_back (computer.toStdString());
            names.push_back ((computer + ".local").toStdString());
        }
        for (const auto& a : juce::IPAddress::getAllAddresses (false))
            names.push_back (a.toString().toStdString());
        for (const auto& a : juce::IPAddress::getAllAddresses (true))
            names.push_back (a.toString().toStdString());
        const auto given = commandLine.webHosts.isNotEmpty() ? commandLine.webHosts : settingsFile->getValue (statusPageHostsKey);
        for (const auto& n : juce::StringArray::fromTokens (given, ",", ""))
            if (n.trim().isNotEmpty())
                names.push_back (n.trim().toStdString());
        return names;
    }

    // Options > Status page...: where it listens, as on the command line; kept in the settings.
    void askForStatusPage()
    {
        auto* dialog =
            new juce::AlertWindow ("Status page",
                                   "A read-only page with the timecode and the event log, for any browser. Where should it listen?\n"
                                   "PORT (this computer only, e.g. 8080), ADDRESS:PORT (0.0.0.0:8080 for every network), or off.\n" +
                                       (servedAt.isEmpty() ? juce::String ("Now: off") : "Now: http://" + servedAt + "/"),
                                   juce::MessageBoxIconType::NoIcon);
        dialog->addTextEditor ("where", servedAt.isEmpty() ? juce::String ("off") : servedAt);
        dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        dialog->enterModalState (true,
                                 juce::ModalCallbackFunction::create (
                                     [this, dialog] (int result)
                                     {
                                         const auto text = dialog->getTextEditorContents ("where").trim();
                                         if (result == 1)
                                             setStatusPage (text);
                                     }),
                                 true);
    }

    void setStatusPage (const juce::String& text)
    {
        const auto off = text.equalsIgnoreCase ("off") || text.isEmpty();
        const auto parsed = parseCommandLine (off ? juce::StringArray { "--no-web" } : juce::StringArray { "--web", text });
        const auto why =
            parsed.error.isNotEmpty() ? parsed.error.fromFirstOccurrenceOf ("--web: ", false, false) : serveStatusPage (parsed.options.web);
        if (why.isNotEmpty())
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Status page", "Not changed: " + why);
            return;
        }
        if (!readOnly)
        {
            settingsFile->setValue (statusPageKey, parsed.options.web);
            noteSaved (settingsFile->saveIfNeeded());
        }
    }

    // Twenty times a second on the message thread, where the processor is made and deleted
    // (the Options menu's reset makes a new one): its status for the page, and its feed.
    void publishStatus()
    {
        auto* processor = monitorProcessor();
        if (status == nullptr || processor == nullptr)
            return;
        if (processor->statusFeed.load() != &status->feed())
            processor->statusFeed.store (&status->feed(), std::memory_order_release);
        if (auto* holder = pluginHolder())
            if (auto* device = holder->deviceManager.getCurrentAudioDevice())
                processor->deviceXruns.store (static_cast<uint32_t> (std::max (device->getXRunCount(), 0)), std::memory_order_relaxed);
        status->publish (statusViewOf (*processor));
    }

    struct Ticker final : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override
        {
            if (tick)
                tick();
        }
    };
    Ticker statusPublisher;

    static orvostatus::StatusView statusViewOf (const MonitorProcessor& p)
    {
        orvostatus::StatusView v;
        v.shown.state = p.syncState.load();
        // The rate first, as the window reads them.
        v.shown.rate = p.displayFrameRate.load();
        v.shown.frameIndex = p.displayFrameIndex.load();
        v.shown.ltcSeen = p.ltcSeen.load();
        v.shown.speed = p.sourceSpeed.load();
        v.inputLevel = p.inputLevel.load();
        const auto& bridge = p.outputBridge;
        const auto outputs = p.outputSettings();
        v.artNetEnabled = outputs.artNetEnabled;
        v.artNetAddress = ipv4ToText (bridge.destinationAddress.load()).toStdString();
        v.artNetPort = outputs.artNetPort;
        v.artNetPackets = bridge.artNetPacketsSent.load();
        v.artNetSendErrors = bridge.artNetSendErrors.load();
        v.mtcEnabled = outputs.mtcEnabled;
        v.mtcPort = bridge.lastOpenedPort().name.toStdString();
        v.midiOpen = bridge.openMidiPort.load() > 0;
        v.mtcMessages = bridge.mtcMessagesSent.load();
        v.audioInput = p.audioInput.text.toStdString();
        v.audioFailed = p.audioInput.failed;
        return v;
    }

    // What the audio device listens to, or why nothing: the type, the device and its channels.
    MonitorProcessor::AudioInputReport audioInputReport() const
    {
        auto* holder = pluginHolder();
        if (holder == nullptr)
            return {};
        auto& devices = holder->deviceManager;
        const auto typeName = devices.getCurrentAudioDeviceType();
        auto* device = devices.getCurrentAudioDevice();
        if (device == nullptr || !device->isOpen())
        {
            const auto why = whyNoAudioDevice (devices);
            return { why + (why == noJackServer ? " (start one, or choose another device in Options, Audio/MIDI Settings)"
                                                : " (Options, Audio/MIDI Settings)"),
                     true };
        }
        const auto setup = devices.getAudioDeviceSetup();
        const auto active = device->getActiveInputChannels();
        const auto names = device->getInputChannelNames();
        juce::StringArray listening;
        for (int i = 0; i < names.size(); ++i)
            if (active[i])
                listening.add (names[i]);
        if (setup.inputDeviceName.isEmpty() || listening.isEmpty())
            return { "no input chosen (Options, Audio/MIDI Settings)", true };
        return { typeName + " '" + setup.inputDeviceName + "': " + listening.joinIntoString (", ") + "; " + inputLatencyText (*device),
                 false };
    }

    // The input's latency as the device reports it now (looked at again whenever the device or
    // its period changes), handed to the processor, which sends each frame when it began at
    // the source; and what the window and the console say of it.
    juce::String inputLatencyText (juce::AudioIODevice& device) const
    {
        // JACK's port latency holds the period (a cycle's samples carry the time the cycle began).
        const bool jack = device.getTypeName() == "JACK";
        const int samples = std::max (device.getInputLatencyInSamples(), 0);
        if (auto* processor = monitorProcessor())
            processor->inputLatency.store ({ samples, jack });
        const double rate = device.getCurrentSampleRate() > 0.0 ? device.getCurrentSampleRate() : 48000.0;
        const auto ms = [rate] (int n) { return juce::String ((double) n * 1000.0 / rate, 1) + " ms"; };
        if (jack || samples > 0)
            return "input latency " + ms (samples + (jack ? 0 : device.getCurrentBufferSizeSamples()));
        return "input latency not reported: the block alone (" + ms (device.getCurrentBufferSizeSamples()) + ")";
    }

    // The parameters and the Art-Net address as the file now holds them (edited by hand or by
    // another tool); a file that cannot be read changes nothing. Not a change of the user's
    // here: nothing is written back.
    void reloadSettings()
    {
        auto* settings = settingsFile.get();
        auto* holder = pluginHolder();
        const auto before = settingValues();
        const bool read = settings->reload();
        if (read && holder != nullptr)
        {
            holder->reloadPluginState();
            lastSavedState = currentState();
            reportStateProblems();
        }
        juce::StringArray changes;
        const auto after = settingValues();
        for (const auto& key : after.getAllKeys())
            if (before[key] != after[key])
                changes.add (key + " " + before[key] + " -> " + after[key]);
        const auto line = read ? "Settings read again from " + settings->getFile().getFullPathName() + ": " +
                                     (changes.isEmpty() ? juce::String ("nothing changed") : changes.joinIntoString (", "))
                               : "Settings file could not be read, nothing changed: " + settings->getFile().getFullPathName();
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    // Each setting by its key with its value as text, and the Art-Net address.
    juce::StringPairArray settingValues() const
    {
        juce::StringPairArray values;
        auto* processor = monitorProcessor();
        if (processor == nullptr)
            return values;
        values.set ("ARTNET_IP", ipv4ToText (processor->outputBridge.destinationAddress.load()));
        for (auto* parameter : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values.set (ranged->getParameterID(), juce::String ((int) std::lround (ranged->convertFrom0to1 (ranged->getValue()))));
        return values;
    }

    // Values the settings file held that their settings refuse: a line each, naming the file.
    void reportStateProblems() const
    {
        auto* processor = monitorProcessor();
        if (processor == nullptr)
            return;
        for (const auto& problem : processor->stateProblems)
            std::fprintf (stderr, "orvo-ltc-monitor: %s: %s\n", settingsFile->getFile().getFullPathName().toRawUTF8(), problem.toRawUTF8());
        std::fflush (stderr);
    }

    juce::String currentAudioState() const
    {
        auto* holder = pluginHolder();
        const auto xml = holder != nullptr ? holder->deviceManager.createStateXml() : nullptr;
        return xml != nullptr ? xml->toString() : juce::String();
    }

    // A write that failed is said once, until one succeeds again.
    void noteSaved (bool saved)
    {
        if (!saved && !saveFailing)
            reportSaveFailure();
        saveFailing = !saved;
    }

    void reportSaveFailure()
    {
        const auto line =
            "cannot write the settings to " + settingsFile->getFile().getFullPathName() + ": " + whyNotWritable (settingsFile->getFile());
        std::fprintf (stderr, "orvo-ltc-monitor: %s\n", line.toRawUTF8());
        std::fflush (stderr);
        if (mainWindow != nullptr)
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings not saved",
                                                    line.substring (0, 1).toUpperCase() + line.substring (1));
    }

    // An option the app cannot follow: one line, exit status 2, the settings file as it was.
    void refuse (const juce::String& why)
    {
        std::fprintf (stderr, "orvo-ltc-monitor: %s\n", why.toRawUTF8());
        std::fflush (stderr);
        refused = true;
        setApplicationReturnValue (2);
        quit();
    }

    // The audio device and the parameters the command line gives, over the restored ones.
    // Returns why one cannot be followed, or nothing.
    juce::String applyCommandLine (int mtcPort)
    {
        auto* holder = pluginHolder();
        if (holder == nullptr)
            return "the audio device could not be set up";

        if (commandLine.setsAudio())
        {
            auto& devices = holder->deviceManager;
            if (commandLine.audioType.isNotEmpty())
            {
                juce::StringArray typeNames;
                juce::AudioIODeviceType* type = nullptr;
                for (auto* t : devices.getAvailableDeviceTypes())
                {
                    typeNames.add (t->getTypeName());
                    if (t->getTypeName().equalsIgnoreCase (commandLine.audioType))
                        type = t;
                }
                if (type == nullptr)
                    return "--audio-device: expects one of " + quotedList (typeNames) + ", got '" + commandLine.audioType + "'";
                const bool typeChanged = devices.getCurrentAudioDeviceType() != type->getTypeName();
                devices.setCurrentAudioDeviceType (type->getTypeName(), true);
                if (typeChanged && commandLine.audioDevice.isEmpty() && type->getTypeName() == "JACK")
                    if (const auto error = listenToJackCapture (devices, {}); error.isNotEmpty())
                        return "--audio-device: " + error;
                if (commandLine.audioDevice.isNotEmpty())
                {
                    type->scanForDevices();
                    const auto inputs = type->getDeviceNames (true);
                    const auto outputs = type->getDeviceNames (false);
                    if (!inputs.contains (commandLine.audioDevice) && !outputs.contains (commandLine.audioDevice))
                    {
                        juce::StringArray all (inputs);
                        all.addArray (outputs);
                        all.removeDuplicates (false);
                        if (all.isEmpty())
                            return type->getTypeName() == "JACK"
                                       ? "--audio-device: " + juce::String (noJackServer) + " (start one, or choose another device type)"
                                       : "--audio-device: " + type->getTypeName() + " has no device here";
                        return "--audio-device: expects a " + type->getTypeName() + " device (" + quotedList (all) + "), got '" +
                               commandLine.audioDevice + "'";
                    }
                    auto setup = devices.getAudioDeviceSetup();
                    setup.inputDeviceName = inputs.contains (commandLine.audioDevice) ? commandLine.audioDevice : juce::String();
                    setup.outputDeviceName = outputs.contains (commandLine.audioDevice) ? commandLine.audioDevice : juce::String();
                    if (const auto error = devices.setAudioDeviceSetup (setup, true); error.isNotEmpty())
                        return "--audio-device: " + error;
                    if (type->getTypeName() == "JACK" && setup.inputDeviceName.isNotEmpty())
                        if (const auto error = listenToJackCapture (devices, setup.inputDeviceName); error.isNotEmpty())
                            return "--audio-device: " + error;
                }
            }
            auto setup = devices.getAudioDeviceSetup();
            setup.sampleRate = commandLine.sampleRate.value_or (setup.sampleRate);
            setup.bufferSize = commandLine.bufferSize.value_or (setup.bufferSize);
            if (const auto error = devices.setAudioDeviceSetup (setup, true); error.isNotEmpty())
                return "--sample-rate / --buffer-size: " + error;
            // A device asked for that does not open is refused like any bad option: a run with no
            // audio would look like one with no LTC.
            if (devices.getCurrentAudioDevice() == nullptr)
            {
                const auto why = whyNoAudioDevice (devices);
                if (why == noJackServer)
                    return "--audio-device: " + why + " (start one, or choose another device type)";
                return "--audio-device: " + why +
                       (commandLine.audioDevice.isNotEmpty() ? " ('" + commandLine.audioDevice + "')" : juce::String());
            }
        }

        auto* processor = monitorProcessor();
        if (processor == nullptr)
            return {};
        const auto set = [processor] (const char* id, float value)
        {
            if (auto* parameter = processor->parameters.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        };
        if (commandLine.artNetEnabled)
            set (ParameterIds::artNetEnable, *commandLine.artNetEnabled ? 1.0f : 0.0f);
        if (commandLine.artNetAddress)
            processor->outputBridge.destinationAddress.store (*commandLine.artNetAddress);
        if (commandLine.artNetPort)
            set (ParameterIds::artNetPort, (float) *commandLine.artNetPort);
        if (commandLine.mtcEnabled)
        {
            set (ParameterIds::mtcEnable, *commandLine.mtcEnabled ? 1.0f : 0.0f);
            if (mtcPort > 0)
                set (ParameterIds::mtcPort, (float) mtcPort);
        }
        if (commandLine.outputMode)
            set (ParameterIds::outputMode, (float) *commandLine.outputMode);
        if (commandLine.freewheelMs)
            set (ParameterIds::freewheelMs, (float) *commandLine.freewheelMs);
        if (commandLine.artNetOffset)
            set (ParameterIds::artNetOffset, (float) *commandLine.artNetOffset);
        if (commandLine.mtcOffset)
            set (ParameterIds::mtcOffset, (float) *commandLine.mtcOffset);
        if (commandLine.artNetTrimMs)
            set (ParameterIds::artNetTrimMs, (float) *commandLine.artNetTrimMs);
        if (commandLine.mtcTrimMs)
            set (ParameterIds::mtcTrimMs, (float) *commandLine.mtcTrimMs);
        return {};
    }

    // A JACK input connected to a capture source's ports (of the named client, or the one a
    // first run would take), not the framework's first ports, which may be a monitor.
    static juce::String listenToJackCapture (juce::AudioDeviceManager& devices, const juce::String& client)
    {
        const auto ports = listJackPorts();
        const auto capture = client.isEmpty() ? chooseJackCapture (ports) : chooseJackCaptureOf (ports, client);
        auto setup = devices.getAudioDeviceSetup();
        if (capture.isEmpty())
        {
            if (client.isNotEmpty())
                return {}; // a client of the user's choice with no capture ports: the framework's channels
            setup.inputDeviceName.clear();
        }
        else
        {
            setup.inputDeviceName = capture.client;
            setup.inputChannels = capture.channels;
            setup.useDefaultInputChannels = false;
        }
        return devices.setAudioDeviceSetup (setup, true);
    }

    // Every audio device type with its inputs and outputs, and the MIDI outputs as MTC counts them.
    static juce::String deviceList()
    {
        juce::String text;
        juce::AudioDeviceManager devices;
        for (auto* type : devices.getAvailableDeviceTypes())
        {
            type->scanForDevices();
            // One name a line: names may hold commas ("Default ALSA Output (currently PipeWire Media Server)").
            text << "Audio device type " << type->getTypeName() << "\n";
            for (const bool inputs : { true, false })
            {
                text << (inputs ? "  inputs:\n" : "  outputs:\n");
                for (const auto& name : type->getDeviceNames (inputs))
                    text << "    " << name << "\n";
            }
        }
        text << "MIDI outputs\n";
        const auto outputs = orvoltc::systemMidiOutputs().getAvailableDevices();
        for (int i = 0; i < outputs.size(); ++i)
            text << "  " << outputs.getReference (i).name << "\n";
        return text;
    }

    // Without a window, a line a second tells the user what the window would show.
    void printHeadlessStatus() const
    {
        auto* processor = monitorProcessor();
        if (processor == nullptr)
            return;
        const auto& bridge = processor->outputBridge;
        const auto rate = static_cast<FrameRate> (processor->displayFrameRate.load());
        const auto timecode = processor->ltcSeen.load()
                                  ? juce::String (formatTimecode (fromFrameIndex (processor->displayFrameIndex.load(), rate), rate))
                                  : juce::String ("--:--:--:--");
        const auto state = static_cast<SyncState> (processor->syncState.load());
        const auto note = inputLevelNote (state, processor->inputLevel.load());
        const auto stateText = syncStateLabel (state).text + (note.isEmpty() ? juce::String() : " (" + note + ")");
        const auto line = timecode + "  " + juce::String (frameRateText (rate, processor->sourceSpeed.load())) + "  " + stateText + "  " +
                          outputStatusLine (bridge.artNetPacketsSent.load(), bridge.mtcMessagesSent.load(), bridge.openMidiPort.load() > 0,
                                            bridge.droppedEvents.load());
        const auto offsets =
            offsetsLine (ParameterRead::offsetFrames (ParameterRead::raw (processor->parameters, ParameterIds::artNetOffset)),
                         ParameterRead::offsetFrames (ParameterRead::raw (processor->parameters, ParameterIds::mtcOffset)));
        const auto shown = offsets.isEmpty() ? line : line + "  |  " + offsets;
        std::printf ("%s\n", shown.toRawUTF8());
        std::fflush (stdout);
    }

    juce::PropertiesFile::Options settingsOptions;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    CommandLineOptions commandLine;
    bool refused = false;
    bool userChangedSomething = false;
    std::optional<SettingsFileGuard> settingsGuard;
    std::unique_ptr<SettingsLock> settingsLock;
    bool readOnly = false;
    bool saveFailing = false;
    juce::String lastAudioState;
    juce::String shownAudioInput;
    std::unique_ptr<orvostatus::StatusService> status;
    juce::String servedAt; // where the status page listens
    bool logProblemSaid = false;
    std::unique_ptr<MonitorWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    juce::MemoryBlock lastSavedState;
    int ticksSinceStatus = 0;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new OrvoStandaloneApp(); }
