/*
 * Decides on which samples the running generator's timecode is queued for output. `processBlock`
 * applies the block start rule before its sample loop, the restart rule right after it starts the
 * generator, and the sample rule while there is a signal and the generator runs. They share the
 * last sent index and the quarter frame count and phase; a full frame sets the last two back, so a
 * new set begins at piece 0.
 */
#pragma once

// The rules by which block processing queues Art-Net and MTC events. Kept inline:
// the per-sample rule runs for every sample while the generator runs.
#include "../bridge/MtcMessages.h"
#include "../core/MonitorProcessor.h"

#include <limits>

namespace eventproduction
{
inline OutputEvent makeEvent (OutputEventKind kind, Timecode t, FrameRate rate, uint8_t piece = 0, uint8_t nibble = 0) noexcept
{
    OutputEvent e;
    e.kind = static_cast<uint8_t> (kind);
    e.piece = piece;
    e.nibble = nibble;
    e.rate = rate;
    e.timecode = t;
    return e;
}
} // namespace eventproduction

inline void MonitorProcessor::runBlockStartMtcRule (bool mtcEnabled, int32_t mtcPort) noexcept
{
    if (mtcEnabled && (!previousMtcEnabled || mtcPort != previousMtcPort) && generator.running)
    {
        outputBridge.queue.push (eventproduction::makeEvent (OutputEventKind::MtcFullFrame, generator.timecode, generator.rate));
        quarterFrameCount = 0;
        quarterFramePhase = 0.0;
    }

    // Remembered even when the generator is stopped and nothing was sent; `runRestartRule` sends
    // the full frame once it starts.
    previousMtcPort = mtcPort;
    previousMtcEnabled = mtcEnabled;
}

inline void MonitorProcessor::runRestartRule (Timecode target, bool mtcEnabled) noexcept
{
    // No frame has this index, so the next sample sends Art-Net even if the generator restarted on
    // the frame last sent.
    lastSentIndex = -1;
    quarterFrameCount = 0;
    quarterFramePhase = 0.0;
    // Uses the generator's new rate, so `startAt` must come first. At 25 fps and 48 kHz the step
    // is 100 / 48000, one message every 480 samples.
    quarterFrameStep = 4.0 * exactFramesPerSecond (generator.rate) / effectiveSampleRate;

    if (mtcEnabled)
        outputBridge.queue.push (eventproduction::makeEvent (OutputEventKind::MtcFullFrame, target, generator.rate));
}

inline void MonitorProcessor::runSampleEventRules (bool artNetEnabled, bool mtcEnabled) noexcept
{
    const Timecode g = generator.timecode;
    const int32_t gi = generator.frameIndex;
    const FrameRate rate = generator.rate;

    if (gi != lastSentIndex)
    {
        // Noted with Art-Net off as well, so switching it on sends nothing until the next frame
        // begins.
        lastSentIndex = gi;
        if (artNetEnabled)
            outputBridge.queue.push (eventproduction::makeEvent (OutputEventKind::ArtNetTimecode, g, rate));
    }

    if (!mtcEnabled)
        return;

    quarterFramePhase += quarterFrameStep; // 4 frames' worth / effectiveSampleRate: 100 / rate at 25 fps
    if (quarterFramePhase < 1.0)
        return;

    // The remainder is kept so that the pace does not drift: at 30 fps and 44.1 kHz a message is
    // due every 367.5 samples, and the gaps alternate between 368 and 367.
    quarterFramePhase -= 1.0;
    const int piece = quarterFrameCount % 8;
    // Wraps at 2^31 (a multiple of 8) so the piece order survives months of running.
    quarterFrameCount = quarterFrameCount == std::numeric_limits<int32_t>::max() ? 0 : quarterFrameCount + 1;

    // Held for all eight pieces, which span two frames, so that their nibbles describe one frame
    // while `gi` moves on. A set begun at index 100 carries 102.
    if (piece == 0)
        quarterFrameTimecode = fromFrameIndex (static_cast<int64_t> (gi) + 2, rate);

    outputBridge.queue.push (eventproduction::makeEvent (OutputEventKind::MtcQuarterFrame, g, rate, static_cast<uint8_t> (piece),
                                                         mtcQuarterFrameNibble (piece, quarterFrameTimecode, rate)));
}
