#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "SettingsFileGuard.h"
#include "SettingsLock.h"

#include <functional>
#include <memory>
#include <optional>

// Keeps the user's settings: the file and its lock against a second instance, a save soon
// after every change and at quit, the re-read on SIGHUP with its report, and a write that
// failed said once. Settings given on the command line apply to that run only unless saved.
class SettingsKeeper
{
public:
    // The framework's holder of the processor and the device (the window's, or the headless one).
    using HolderView = std::function<juce::StandalonePluginHolder*()>;
    explicit SettingsKeeper (HolderView holderView) : holder (std::move (holderView)) {}

    // Where the file lives and how it is written: ~/.config/NAME.settings on Linux, written
    // when the user changes something and at quit, not on the framework's delay (which would
    // also rewrite an unreadable file).
    static juce::PropertiesFile::Options fileOptions (const juce::String& applicationName);

    // Opens the file, locked against a second instance, which runs with the settings as they
    // are and writes nothing. `forThisRunOnly`: the command line sets something not to be
    // kept. Returns why --save cannot be followed.
    juce::String open (const juce::File& file, const juce::PropertiesFile::Options& options, bool save, bool forThisRunOnly);

    juce::PropertiesFile& file() noexcept { return *settingsFile; }
    bool isOpen() const noexcept { return settingsFile != nullptr; }
    bool isReadOnly() const noexcept { return readOnly; }
    void showDialogs (bool shown) noexcept { dialogs = shown; }
    void refused() noexcept { wasRefused = true; }

    // --save: what the command line set, written now. Returns why it could not be.
    juce::String saveGiven (bool audio);
    // From now on, changes are the user's: they are saved within a tick.
    void watchFromHere();
    // On each tick: a changed parameter or address, or a device chosen in the settings, saved.
    void saveChanges();
    // SIGHUP: the parameters and the Art-Net address as the file now holds them; a line says
    // what changed.
    void reload();
    // Values the settings file held that their settings refuse: a line each, naming the file.
    void reportStateProblems() const;
    // A write that failed is said once, until one succeeds again.
    void noteSaved (bool saved);

    // Whether the file stays as it was: after a refusal, in a second instance, or when the
    // command line's settings were for this run only and the user changed nothing since.
    bool keepsFileAsItWas() const noexcept { return wasRefused || readOnly || (forThisRun && !userChangedSomething); }
    // The last write, at quit.
    void writeFinal();

private:
    juce::MemoryBlock currentState() const;
    juce::String currentAudioState() const;
    juce::StringPairArray settingValues() const;
    void reportSaveFailure();

    HolderView holder;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    std::optional<SettingsFileGuard> guard;
    std::unique_ptr<SettingsLock> lock;
    bool readOnly = false;
    bool forThisRun = false;
    bool wasRefused = false;
    bool userChangedSomething = false;
    bool saveFailing = false;
    bool dialogs = false;
    juce::MemoryBlock lastSavedState;
    juce::String lastAudioState;
};
