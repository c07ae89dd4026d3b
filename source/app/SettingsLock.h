#pragma once

#include <juce_core/juce_core.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

// One instance writes a settings file: a lock on a file beside it ("... .settings.lock"),
// held while the app runs and let go by the system when it ends, however it ends. A
// second instance on the same file finds it held and leaves the file alone.
class SettingsLock
{
public:
    explicit SettingsLock (const juce::File& settingsFile) : lockFile (settingsFile.getFullPathName() + ".lock")
    {
        // A first run's folder (~/.config under a new account) is made here, as saving would make
        // it: the lock and the event log beside the settings need it from the start.
        lockFile.getParentDirectory().createDirectory();
#if defined(_WIN32)
        // Opened without sharing: a second open of the same file fails while this one lasts.
        handle = CreateFileW (lockFile.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        heldElsewhere = handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
#else
        fd = open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            struct flock lock
            {
            };
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            heldElsewhere = fcntl (fd, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN);
        }
#endif
    }

    ~SettingsLock()
    {
#if defined(_WIN32)
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
#else
        if (fd >= 0)
            close (fd);
#endif
    }

    SettingsLock (const SettingsLock&) = delete;
    SettingsLock& operator= (const SettingsLock&) = delete;

    // Another running instance holds the file. (A folder where no lock can be made, read-only
    // say, counts as free: nothing can be written there anyway, and saving says so.)
    bool isHeldElsewhere() const noexcept { return heldElsewhere; }

private:
    juce::File lockFile;
    bool heldElsewhere = false;
#if defined(_WIN32)
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif
};
