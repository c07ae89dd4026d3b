#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "../status/StatusService.h"
#include "CommandLine.h"
#include "SettingsKeeper.h"

#include <functional>
#include <memory>

class MonitorProcessor;

// Hosts the event log and the status page: the log beside the settings file, the page where
// the command line or the saved settings say (or the Options menu's dialog), and the view of
// the processor they show, published twenty times a second.
class StatusPageHost
{
public:
    StatusPageHost (SettingsKeeper::HolderView holderView, SettingsKeeper& keptSettings, const CommandLineOptions& commandLine)
        : holder (std::move (holderView)), settings (keptSettings), options (commandLine)
    {
    }
    ~StatusPageHost() { stop(); }

    // The event log (not in a second instance, which writes nothing) and the page where asked
    // for. Returns why a page asked for on the command line cannot be served.
    juce::String start();
    // Where the page listens ("ADDRESS:PORT"), or empty.
    const juce::String& servedAt() const noexcept { return served; }
    // Options > Status page...: where it listens, as on the command line; kept in the settings.
    void askWhere();
    // On each of the app's ticks: a log file that cannot be written is said once.
    void checkLogFile();
    // Publishing stops before the processor goes; the log and the page after it.
    void stopPublishing() { publisher.stopTimer(); }
    void stop()
    {
        stopPublishing();
        status = nullptr;
    }

private:
    juce::String serve (const juce::String& where);
    std::vector<std::string> pageHostNames (const juce::String& address) const;
    void setWhere (const juce::String& text);
    void publish();
    MonitorProcessor* processor() const;

    struct Ticker final : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override
        {
            if (tick)
                tick();
        }
    };

    SettingsKeeper::HolderView holder;
    SettingsKeeper& settings;
    const CommandLineOptions& options;
    std::unique_ptr<orvostatus::StatusService> status;
    juce::String served;
    bool logProblemSaid = false;
    Ticker publisher;
};
