#pragma once

#include "SourceReader.h"

#include <cstdint>

// A main source and, optionally, a backup, read side by side over the same samples; the
// follower sees the one in use. The backup takes over when the main has been lost for nearly
// as long as the freewheel holds and the backup is locked; the main takes back over once it
// has been locked again for the time set. Between them the follower's own loop meets the new
// source's frames: the same time within a frame is followed without a jump, another time is
// jumped to at one of the new source's frame starts. Audio thread only; no allocation.
class SourceSwitch final : public SourceReader
{
public:
    void reset (double sampleRate) noexcept;

    // Before each block. `backup` may be null (none); `freewheelSeconds` is how long the
    // follower holds a lost source, `backAfterSeconds` how long the main must hold its lock to
    // take back over.
    void choose (SourceReader& main, SourceReader* backup, double freewheelSeconds, double backAfterSeconds) noexcept;

    int read (const float* input, int numSamples) noexcept override;
    SourceReading reading() const noexcept override;

    bool onBackup() const noexcept { return usingBackup; }

    // How long before the freewheel would run out the backup takes over.
    static constexpr double takeOverMarginSeconds = 0.1;

private:
    static void readAll (SourceReader& reader, const float* input, int numSamples, bool& frameTaken) noexcept;
    void decide() noexcept;

    SourceReader* mainReader = nullptr;
    SourceReader* backupReader = nullptr;
    double sampleRate = 48000.0;
    double freewheel = 0.5, backAfter = 2.0;
    bool usingBackup = false;
    bool switchedHere = false; // the source in use changed on the last sample read
    uint64_t samplesRead = 0;
    uint64_t mainFrameAt = 0;    // the main's last frame taken while locked
    uint64_t mainLockedFrom = 0; // since when the main has held its lock
    bool mainWasLocked = false;
    bool mainEverFramed = false;
};
