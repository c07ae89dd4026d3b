#include "SignalPath.h"

#include "../bridge/MtcMessages.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double minimumRate = 8000.0;
constexpr int32_t restartDistance = 4; // frames between generator and input before it jumps

uint64_t roundToSamples (double v) noexcept
{
    return static_cast<uint64_t> (std::round (v)); // halves away from zero
}

OutputEvent makeEvent (OutputEventKind kind, Timecode t, FrameRate rate, double due, uint8_t piece = 0, uint8_t nibble = 0) noexcept
{
    OutputEvent e;
    e.due = due;
    e.kind = static_cast<uint8_t> (kind);
    e.piece = piece;
    e.nibble = nibble;
    e.rate = rate;
    e.timecode = t;
    return e;
}
} // namespace

void SignalPath::prepare (double sampleRate) noexcept
{
    effectiveSampleRate = std::max (sampleRate, minimumRate);

    decoder.reset (effectiveSampleRate);
    generator.reset (effectiveSampleRate);

    samplesProcessed = 0;
    lastNewFrameSample = 0;
    lastDecodedIndex = -1;
    lastDecodedRate = FrameRate::fps25;
    generatorSynced = false;

    previousMtcEnabled = false;
    previousMtcPort = 0;
    lastSentIndex = -1;
    quarterFrameCount = 0;
    quarterFramePhase = 0.0;
    quarterFrameStep = 4.0 * exactFramesPerSecond (generator.rate) / effectiveSampleRate;
    countStepsSeen = generator.countSteps;
    sourceSpeed = 1.0;
    havePhaseError = false;
    phaseOutlierPending = false;
}

void SignalPath::setGeneratorSpeed (double speed) noexcept
{
    generator.setSpeed (speed);
    // Four quarter frames to the generator's frame, whatever its speed.
    quarterFrameStep = 4.0 * exactFramesPerSecond (generator.rate) / effectiveSampleRate * speed;
}

void SignalPath::followSource (int32_t target) noexcept
{
    const int32_t day = framesPerDayAt (generator.rate);

    // The source's speed changed at once, far beyond what the loop follows in a few frames: its
    // own measurement is taken, and the loop goes on from there on the phase alone.
    const double measured = decoder.speed();
    if (std::abs (measured - sourceSpeed) > speedStep * sourceSpeed)
    {
        sourceSpeed = measured;
        setGeneratorSpeed (sourceSpeed);
        havePhaseError = false;
        phaseOutlierPending = false;
    }
    int32_t ahead = generator.frameIndex - target;
    if (ahead > day / 2)
        ahead -= day;
    else if (ahead < -day / 2)
        ahead += day;

    // Within most of a frame the count agrees and this is timing (e.g. a freewheel at the old
    // speed). Further off, the input's count differs from the outputs' by whole frames: the
    // decoder's lock has proven the input's, so the outputs take it at their next frame.
    double error = ahead + generator.framePosition();
    if (std::abs (error) > 0.75)
    {
        const auto whole = static_cast<int32_t> (std::round (error));
        generator.stepCountAtNextFrame (((generator.frameIndex + 1 - whole) % day + day) % day);
        error -= whole;
    }

    // One late frame must not move the speed: a phase far from the last waits for the next frame to agree.
    if (havePhaseError && std::abs (error - lastPhaseError) > phaseJumpLimit && !phaseOutlierPending)
    {
        phaseOutlierPending = true;
        return;
    }
    phaseOutlierPending = false;
    havePhaseError = true;
    lastPhaseError = error;

    // Within a sample the input's edges cannot tell: at exact speed the generator runs untouched.
    const double oneSample = exactFramesPerSecond (generator.rate) * sourceSpeed / effectiveSampleRate;
    const double beyond = error - std::clamp (error, -oneSample, oneSample);
    sourceSpeed = std::clamp (sourceSpeed - speedGain * beyond, LtcDecoder::slowestSpeed * 0.9, LtcDecoder::fastestSpeed * 1.1);
    setGeneratorSpeed (sourceSpeed - phaseGain * beyond);
}

int32_t SignalPath::displayFrameIndex() const noexcept
{
    return generator.running ? generator.frameIndex : (lastDecodedIndex >= 0 ? lastDecodedIndex : 0);
}

FrameRate SignalPath::displayFrameRate() const noexcept { return generator.running ? generator.rate : lastDecodedRate; }

void SignalPath::runBlockStartMtcRule (bool mtcEnabled, int32_t mtcPort, double due, EventSink& events) noexcept
{
    if (mtcEnabled && (!previousMtcEnabled || mtcPort != previousMtcPort) && generator.running)
    {
        events.push (makeEvent (OutputEventKind::MtcFullFrame, generator.timecode, generator.rate, due));
        quarterFrameCount = 0;
        quarterFramePhase = 0.0;
    }

    previousMtcPort = mtcPort;
    previousMtcEnabled = mtcEnabled;
}

void SignalPath::runRestartRule (Timecode target, bool mtcEnabled, double due, EventSink& events) noexcept
{
    lastSentIndex = -1;
    quarterFrameCount = 0;
    quarterFramePhase = 0.0;
    havePhaseError = false;
    phaseOutlierPending = false;
    setGeneratorSpeed (sourceSpeed);

    if (mtcEnabled)
        events.push (makeEvent (OutputEventKind::MtcFullFrame, target, generator.rate, due));
}

// Kept inline: it runs for every sample while the generator runs.
inline void SignalPath::runSampleEventRules (bool artNetEnabled, bool mtcEnabled, double due, EventSink& events) noexcept
{
    const Timecode g = generator.timecode;
    const int32_t gi = generator.frameIndex;
    const FrameRate rate = generator.rate;

    // A step back by one repeats a frame's number: a new frame all the same.
    if (gi != lastSentIndex || generator.countSteps != countStepsSeen)
    {
        // The count stepped onto the input's: MTC receivers learn it from a full frame, and
        // the quarter frames begin afresh.
        if (generator.countSteps != countStepsSeen)
        {
            countStepsSeen = generator.countSteps;
            quarterFrameCount = 0;
            quarterFramePhase = 0.0;
            if (mtcEnabled)
                events.push (makeEvent (OutputEventKind::MtcFullFrame, g, rate, due));
        }
        lastSentIndex = gi;
        if (artNetEnabled)
            events.push (makeEvent (OutputEventKind::ArtNetTimecode, g, rate, due));
    }

    if (!mtcEnabled)
        return;

    quarterFramePhase += quarterFrameStep; // 4 frames' worth / effectiveSampleRate: 100 / rate at 25 fps
    if (quarterFramePhase < 1.0)
        return;

    quarterFramePhase -= 1.0;
    const int piece = quarterFrameCount % 8;
    // Wraps at 2^31 (a multiple of 8) so the piece order survives months of running.
    quarterFrameCount = quarterFrameCount == std::numeric_limits<int32_t>::max() ? 0 : quarterFrameCount + 1;

    if (piece == 0)
        quarterFrameTimecode = fromFrameIndex (static_cast<int64_t> (gi) + 2, rate);

    events.push (makeEvent (OutputEventKind::MtcQuarterFrame, g, rate, due, static_cast<uint8_t> (piece),
                            mtcQuarterFrameNibble (piece, quarterFrameTimecode, rate)));
}

BlockResult SignalPath::process (const float* input, float* regenOutput, int numSamples, const SignalSettings& settings,
                                 EventSink& events) noexcept
{
    // Each event also carries the sample it belongs to, counted since prepare: routes that
    // place messages by sample (a JACK MIDI port) take it from there.
    struct Stamped final : EventSink
    {
        explicit Stamped (EventSink& sink) noexcept : to (sink) {}
        void push (const OutputEvent& event) noexcept override
        {
            auto e = event;
            e.sample = sample;
            to.push (e);
        }
        EventSink& to;
        uint64_t sample = 0;
    } stamped { events };
    stamped.sample = samplesProcessed;

    runBlockStartMtcRule (settings.mtcEnabled, settings.mtcPort, settings.firstSampleDue, stamped);

    const auto liveWindowSamples = static_cast<uint64_t> (std::ceil (effectiveSampleRate * 0.09));
    const auto holdoverSamples = roundToSamples (settings.freewheelMs * effectiveSampleRate / 1000.0);
    const uint64_t holdoverEnd = liveWindowSamples + holdoverSamples;

    auto state = SyncState::NoSignal;
    uint64_t elapsed = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        // 0 stays 0 ("at once") whatever the sample.
        const double due = settings.firstSampleDue > 0.0 ? settings.firstSampleDue + i * settings.secondsPerSample : 0.0;
        stamped.sample = samplesProcessed;
        decoder.processSample (input[i]);
        ++samplesProcessed;

        // The decoder's frame can only have changed if it decoded one on this very sample. A frame
        // its rate (not yet proven) cannot have, such as 23:59:59:27 while it counts at 25, has no
        // index at that rate; it cannot be locked on either.
        if (decoder.haveFrame && decoder.lastFrameSample == decoder.sampleCount && isValidAt (decoder.lastTimecode, decoder.rate))
        {
            const FrameRate rate = decoder.rate;
            const int32_t idx = toFrameIndex (decoder.lastTimecode, rate);
            if (idx != lastDecodedIndex || rate != lastDecodedRate)
            {
                lastDecodedIndex = idx;
                lastDecodedRate = rate;
                lastNewFrameSample = samplesProcessed;

                // The input now counts at another rate: nothing more goes out at the old one
                // (until the lock at the new rate starts the generator again).
                if (decoder.rateKnown && rate != generator.rate && generator.running)
                {
                    generator.stop();
                    generatorSynced = false;
                }

                if (decoder.locked)
                {
                    // The frame is recognised on its last bit, so the input now carries the next one.
                    // A generator at another rate starts again at the input's.
                    const int32_t target = (idx + 1) % framesPerDayAt (rate);
                    const int32_t d = generator.rate == rate ? frameDistance (target, generator.frameIndex, rate) : restartDistance;

                    if (!generator.running || !generatorSynced || d >= restartDistance)
                    {
                        // A fresh start takes the source's speed from the decoder; a jump keeps the speed followed.
                        // Within the decoder's own tolerance of nominal, the loop finds the rest.
                        if (!generator.running || !generatorSynced || generator.rate != rate)
                        {
                            const double measured = decoder.speed();
                            sourceSpeed = std::abs (measured - 1.0) <= LtcDecoder::nominalTolerance ? 1.0 : measured;
                        }
                        const auto targetTimecode = fromFrameIndex (target, rate);
                        generator.startAt (targetTimecode, rate);
                        runRestartRule (targetTimecode, settings.mtcEnabled, due, stamped);
                    }
                    else
                    {
                        followSource (target);
                    }
                    generatorSynced = true;
                }
            }
        }

        elapsed = samplesProcessed - lastNewFrameSample;
        const bool live = generatorSynced && decoder.locked && elapsed <= liveWindowSamples;
        const bool freewheel = generatorSynced && !live && elapsed <= holdoverEnd && generator.running;

        if (live)
        {
            state = SyncState::Locked;
        }
        else if (freewheel)
        {
            state = SyncState::Freewheel;
            // On at the source's last speed, without the last correction.
            if (generator.speed != sourceSpeed)
                setGeneratorSpeed (sourceSpeed);
        }
        else
        {
            state = SyncState::NoSignal;
            if (generator.running)
                generator.stop();
        }

        const float value = generator.nextSample();
        sampleState = state;

        if (state != SyncState::NoSignal && generator.running)
            runSampleEventRules (settings.artNetEnabled, settings.mtcEnabled, due, stamped);

        if (regenOutput != nullptr)
            regenOutput[i] = state == SyncState::NoSignal ? 0.0f : value;
    }

    // Only the last sample's holdover is published, so only it is converted to milliseconds.
    BlockResult result;
    result.state = state;
    result.speed = generator.running ? sourceSpeed : 1.0;
    result.freewheelRemainingMs =
        state == SyncState::Freewheel
            ? static_cast<int32_t> (std::round (static_cast<double> (holdoverEnd - elapsed) * 1000.0 / effectiveSampleRate))
            : 0;
    return result;
}
