#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Looks after the settings file: a file that exists but cannot be read is copied
// beside it as ".bad" and not overwritten until the user changes something, so a
// damaged file is never silently replaced by defaults. Writes go through the
// framework's file saving, which writes a temporary file and renames it into place.
class SettingsFileGuard
{
public:
    explicit SettingsFileGuard (juce::PropertiesFile& settingsFile) : settings (settingsFile)
    {
        const auto file = settings.getFile();
        if (file.existsAsFile() && !settings.isValidFile())
        {
            unreadableAtStart = true;
            file.copyFileTo (file.withFileExtension (file.getFileExtension() + ".bad"));
        }
    }

    // The user changed a setting: from now on the file may be (re)written. False when it
    // could not be.
    bool userChangedSomething()
    {
        userChanged = true;
        return settings.saveIfNeeded();
    }

    // Before the last save on quit: an unreadable file stays as it was when nothing changed.
    void beforeFinalSave()
    {
        if (unreadableAtStart && !userChanged)
            settings.setNeedsToBeSaved (false);
    }

    bool fileWasUnreadable() const noexcept { return unreadableAtStart; }

private:
    juce::PropertiesFile& settings;
    bool unreadableAtStart = false;
    bool userChanged = false;
};
