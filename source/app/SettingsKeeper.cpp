/*
 * Keeps the settings file for one run: opens and locks it, writes it when the state differs from a
 * remembered snapshot, reads it again on request and makes the final save. open has to come first,
 * as it creates the file, lock and guard that the other steps use; watchFromHere then takes the
 * snapshots saveChanges compares with. Where another instance holds the lock, saveChanges does
 * nothing.
 */
#include "SettingsKeeper.h"

#include "../bridge/Ipv4Text.h"
#include "../core/MonitorProcessor.h"

#include <cmath>
#include <cstdio>

namespace
{
// Why a settings file cannot be written, in a few words.
juce::String whyNotWritable (const juce::File& file)
{
    // The folder is tested for being one before its write access is, so a path below a plain file
    // gets its own reason. What no test explains is put down to the write itself, hence the
    // question mark.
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
} // namespace

juce::PropertiesFile::Options SettingsKeeper::fileOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config"; // as the stock wrapper: ~/.config/Orvo LTC Monitor.settings
#else
    options.folderName = "";
#endif
    // A negative delay turns off the framework's timed saving, so no timer writes the file behind
    // the read-only and unreadable-file checks.
    options.millisecondsBeforeSaving = -1;
    return options;
}

juce::String SettingsKeeper::open (const juce::File& file, const juce::PropertiesFile::Options& options, bool save, bool forThisRunOnly)
{
    settingsFile = std::make_unique<juce::PropertiesFile> (file, options);
    forThisRun = forThisRunOnly;
    lock = std::make_unique<SettingsLock> (file);
    readOnly = lock->isHeldElsewhere();
    // The guard does not exist yet here, so after this error saveGiven, which uses it, must not be
    // called.
    if (readOnly && save)
        return "--save: another Orvo LTC Monitor uses " + file.getFullPathName() + "; nothing was written";
    if (readOnly)
    {
        std::printf ("Another Orvo LTC Monitor uses %s: this one runs with those settings and saves nothing.\n",
                     file.getFullPathName().toRawUTF8());
        // Flushed at once, as output to a pipe or log is buffered and the line could appear much
        // later.
        std::fflush (stdout);
    }
    // The guard copies an unreadable file aside as it is constructed, so it has to be made before
    // the first write.
    guard.emplace (*settingsFile);
    return {};
}

juce::String SettingsKeeper::saveGiven (bool audio)
{
    auto* h = holder();
    if (h == nullptr)
        return {};
    // The holder puts its state into the settings first; the guard's call below then writes them
    // to disk.
    h->savePluginState();
    if (audio)
        h->saveAudioDeviceState();
    if (!guard->userChangedSomething())
        return "--save: cannot write the settings to " + settingsFile->getFile().getFullPathName() + ": " +
               whyNotWritable (settingsFile->getFile());
    return {};
}

void SettingsKeeper::watchFromHere()
{
    // Whatever was set before this call counts as known, so saveChanges reacts only to what
    // differs from here on.
    lastSavedState = currentState();
    lastAudioState = currentAudioState();
}

void SettingsKeeper::saveChanges()
{
    if (readOnly)
        return;
    // Settings survive a kill: within a tick of a change to a parameter or the address the
    // settings file is written (whole, then renamed into place).
    if (auto state = currentState(); state != lastSavedState)
    {
        if (auto* h = holder())
            h->savePluginState();
        noteSaved (guard->userChangedSomething());
        userChangedSomething = true;
        // Remembered even if the write failed, so a full disk is not tried again on every call but
        // at the next change.
        lastSavedState = std::move (state);
    }

    // So does a device chosen in the Audio/MIDI settings: the user's choice, kept also in a
    // run whose options were for that run only.
    if (auto audio = currentAudioState(); audio != lastAudioState)
    {
        lastAudioState = std::move (audio);
        // The text is empty where the device manager has no explicit set-up; that is noted, but
        // not stored over a saved one.
        if (auto* h = holder(); h != nullptr && lastAudioState.isNotEmpty())
        {
            h->saveAudioDeviceState();
            noteSaved (guard->userChangedSomething());
        }
    }
}

// A file that cannot be read changes nothing. Not a change of the user's here: nothing is
// written back.
void SettingsKeeper::reload()
{
    auto* h = holder();
    // Taken before the file is read, as the report below compares old values with new.
    const auto before = settingValues();
    const bool read = settingsFile->reload();
    if (read && h != nullptr)
    {
        h->reloadPluginState();
        // Without a new snapshot the next saveChanges would take the values just read for a change
        // and write them back.
        lastSavedState = currentState();
        reportStateProblems();
    }
    juce::StringArray changes;
    const auto after = settingValues();
    for (const auto& key : after.getAllKeys())
        if (before[key] != after[key])
            changes.add (key + " " + before[key] + " -> " + after[key]);
    const auto line = read ? "Settings read again from " + settingsFile->getFile().getFullPathName() + ": " +
                                 (changes.isEmpty() ? juce::String ("nothing changed") : changes.joinIntoString (", "))
                           : "Settings file could not be read, nothing changed: " + settingsFile->getFile().getFullPathName();
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

void SettingsKeeper::reportStateProblems() const
{
    auto* h = holder();
    auto* processor = h != nullptr ? dynamic_cast<MonitorProcessor*> (h->processor.get()) : nullptr;
    if (processor == nullptr)
        return;
    for (const auto& problem : processor->stateProblems)
        std::fprintf (stderr, "orvo-ltc-monitor: %s: %s\n", settingsFile->getFile().getFullPathName().toRawUTF8(), problem.toRawUTF8());
    std::fflush (stderr);
}

void SettingsKeeper::noteSaved (bool saved)
{
    // Only the step from working to failing is reported, and a success arms it again: ok, fail,
    // fail, ok, fail gives two messages.
    if (!saved && !saveFailing)
        reportSaveFailure();
    saveFailing = !saved;
}

void SettingsKeeper::writeFinal()
{
    // The guard is missing where open refused a save, and the file too where open never ran, so
    // each is tested on its own.
    if (guard.has_value())
        guard->beforeFinalSave();
    if (settingsFile != nullptr)
    {
        // With the flag cleared, saveIfNeeded succeeds without writing, and so does the save in
        // the file object's destructor.
        if (keepsFileAsItWas())
            settingsFile->setNeedsToBeSaved (false);
        if (!settingsFile->saveIfNeeded())
            reportSaveFailure();
    }
}

juce::MemoryBlock SettingsKeeper::currentState() const
{
    // An empty block stands for no processor. saveChanges compares blocks byte by byte, so the
    // same state has to give the same bytes.
    juce::MemoryBlock block;
    if (auto* h = holder(); h != nullptr && h->processor != nullptr)
        h->processor->getStateInformation (block);
    return block;
}

juce::String SettingsKeeper::currentAudioState() const
{
    auto* h = holder();
    const auto xml = h != nullptr ? h->deviceManager.createStateXml() : nullptr;
    return xml != nullptr ? xml->toString() : juce::String();
}

// Each setting by its key with its value as text, and the Art-Net address.
juce::StringPairArray SettingsKeeper::settingValues() const
{
    juce::StringPairArray values;
    auto* h = holder();
    auto* processor = h != nullptr ? dynamic_cast<MonitorProcessor*> (h->processor.get()) : nullptr;
    if (processor == nullptr)
        return values;
    values.set ("ARTNET_IP", ipv4ToText (processor->outputBridge.destinationAddress.load()));
    // getValue is normalised to 0..1 and is turned back into the parameter's own range, then
    // rounded: in a linear range of -10 to 10, 0.75 gives 5.
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.set (ranged->getParameterID(), juce::String ((int) std::lround (ranged->convertFrom0to1 (ranged->getValue()))));
    return values;
}

void SettingsKeeper::reportSaveFailure()
{
    const auto line =
        "cannot write the settings to " + settingsFile->getFile().getFullPathName() + ": " + whyNotWritable (settingsFile->getFile());
    std::fprintf (stderr, "orvo-ltc-monitor: %s\n", line.toRawUTF8());
    std::fflush (stderr);
    // The box is asynchronous, so a failed save does not hold up the caller until someone closes
    // it.
    if (dialogs)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings not saved",
                                                line.substring (0, 1).toUpperCase() + line.substring (1));
}
