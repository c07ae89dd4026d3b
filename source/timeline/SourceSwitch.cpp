/*
 * Reads the main and the backup over the same stretch of samples, then decides which of them the
 * follower sees. choose comes before each block; read lets the source in use set the stretch's
 * length, catches the other up and calls decide; reading then passes on the chosen source's
 * reading. Ages are counted in samples and turned into seconds with the rate given to reset.
 */
#include "SourceSwitch.h"

#include <algorithm>

void SourceSwitch::reset (double rate) noexcept
{
    sampleRate = rate;
    usingBackup = switchedHere = mainWasLocked = mainEverFramed = false;
    samplesRead = mainFrameAt = mainLockedFrom = 0;
}

void SourceSwitch::choose (SourceReader& main, SourceReader* backup, double freewheelSeconds, double backAfterSeconds) noexcept
{
    if (&main != mainReader)
    {
        // Another main: followed as it is from now on.
        usingBackup = false;
        // With mainEverFramed cleared, the old main's last frame time no longer delays a takeover.
        mainWasLocked = mainEverFramed = false;
    }
    mainReader = &main;
    backupReader = backup == &main ? nullptr : backup;
    if (backupReader == nullptr)
        usingBackup = false;
    freewheel = freewheelSeconds;
    backAfter = backAfterSeconds;
}

void SourceSwitch::readAll (SourceReader& reader, const float* input, int numSamples, bool& frameTaken) noexcept
{
    // A read stops at each change and the next one replaces newFrame, so it is collected over the
    // whole stretch.
    frameTaken = false;
    for (int done = 0; done < numSamples;)
    {
        done += reader.read (input + done, numSamples - done);
        frameTaken |= reader.reading().newFrame;
    }
}

int SourceSwitch::read (const float* input, int numSamples) noexcept
{
    switchedHere = false;
    if (mainReader == nullptr)
    {
        samplesRead += static_cast<uint64_t> (numSamples);
        return numSamples;
    }
    // usingBackup implies a backup: choose clears it when there is none.
    auto& inUse = usingBackup ? *backupReader : *mainReader;
    auto* other = usingBackup ? mainReader : backupReader;

    // The source in use reads up to its next change; the other is read over the same samples.
    const int count = inUse.read (input, numSamples);
    bool otherFramed = false;
    if (other != nullptr)
        readAll (*other, input, count, otherFramed);
    samplesRead += static_cast<uint64_t> (count);

    const auto main = mainReader->reading();
    const bool mainFramed = usingBackup ? otherFramed : main.newFrame;
    if (main.locked && !mainWasLocked)
        mainLockedFrom = samplesRead;
    mainWasLocked = main.locked;
    if (mainFramed && main.locked)
    {
        // When the main is the other source this is the stretch's end, which can be later than the
        // frame itself.
        mainFrameAt = samplesRead;
        mainEverFramed = true;
    }
    decide();
    return count;
}

void SourceSwitch::decide() noexcept
{
    if (backupReader == nullptr)
        return;
    const auto main = mainReader->reading();
    const double sinceMainFrame = static_cast<double> (samplesRead - mainFrameAt) / sampleRate;
    if (!usingBackup)
    {
        // The main lost (or never had) and its freewheel about to run out: the backup, if it reads.
        const double holds = main.liveSeconds + std::max (0.0, freewheel - takeOverMarginSeconds);
        // With liveSeconds 0.09 and a freewheel of 0.5 s, holds is 0.09 + 0.4 = 0.49 s; a
        // freewheel under the margin leaves liveSeconds alone.
        const bool mainLost = !main.locked || sinceMainFrame > main.liveSeconds;
        if (mainLost && (!mainEverFramed || sinceMainFrame >= holds) && backupReader->reading().locked)
            usingBackup = switchedHere = true;
    }
    else if (main.locked && sinceMainFrame <= main.liveSeconds &&
             static_cast<double> (samplesRead - mainLockedFrom) / sampleRate >= backAfter)
    {
        usingBackup = false;
        switchedHere = true;
    }
}

SourceReading SourceSwitch::reading() const noexcept
{
    if (mainReader == nullptr)
        return {};
    auto r = (usingBackup ? *backupReader : *mainReader).reading();
    if (switchedHere)
        r.newFrame = false; // its frame came while the other was in use: the next is followed
    return r;
}
