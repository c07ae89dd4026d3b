#include "SignalPath.h"

#include "MtcQuarterFrame.h"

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

    reader.reset (effectiveSampleRate);
    generator.reset (effectiveSampleRate);

    samplesProcessed = 0;
    lastNewFrameSample = 0;
    state = SyncState::NoSignal;
    lastDecodedIndex = -1;
    lastDecodedRate = FrameRate::fps25;
    generatorSynced = false;

    previousMtcEnabled = false;
    previousMtcPort = 0;
    previousArtNetEnabled = false;
    eventTimesAnswered = 0;
    eventsMadeThrough = 0;
    lastSentIndex = -1;
    quarterFrameCount = 0;
    nextPiece = -1;
    lastQuarter = 0;
    fullFramePending = false;
    countStepsSeen = generator.countSteps;
    sourceSpeed = 1.0;
    havePhaseError = false;
    phaseOutlierPending = false;
}

bool SignalPath::followSource (int32_t target) noexcept
{
    const int32_t day = framesPerDayAt (generator.rate);
    bool changedCourse = false;

    // The source's speed changed at once, far beyond what the loop follows in a few frames: its
    // own measurement is taken, and the loop goes on from there on the phase alone.
    const double measured = reader.decoder().speed();
    if (std::abs (measured - sourceSpeed) > speedStep * sourceSpeed)
    {
        sourceSpeed = measured;
        generator.setSpeed (sourceSpeed);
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
    // A reading that takes its frames late (the conditioned one) is met where the generator was
    // when the frame's last edge arrived.
    const double framesPerSample = exactFramesPerSecond (generator.rate) * sourceSpeed / effectiveSampleRate;
    double error = ahead + generator.framePosition() - reader.frameDelay() * framesPerSample;
    if (std::abs (error) > 0.75)
    {
        const auto whole = static_cast<int32_t> (std::round (error));
        generator.stepCountAtNextFrame (((generator.frameIndex + 1 - whole) % day + day) % day);
        error -= whole;
        changedCourse = true;
    }

    // One late frame must not move the speed: a phase far from the last waits for the next frame to agree.
    if (havePhaseError && std::abs (error - lastPhaseError) > phaseJumpLimit && !phaseOutlierPending)
    {
        phaseOutlierPending = true;
        return changedCourse;
    }
    phaseOutlierPending = false;
    havePhaseError = true;
    lastPhaseError = error;

    // Within a sample the input's edges cannot tell: at exact speed the generator runs untouched.
    const double oneSample = exactFramesPerSecond (generator.rate) * sourceSpeed / effectiveSampleRate;
    const double beyond = error - std::clamp (error, -oneSample, oneSample);
    sourceSpeed = std::clamp (sourceSpeed - speedGain * beyond, LtcDecoder::slowestSpeed * 0.9, LtcDecoder::fastestSpeed * 1.1);
    generator.setSpeed (sourceSpeed - phaseGain * beyond);
    return changedCourse;
}

int32_t SignalPath::displayFrameIndex() const noexcept
{
    return generator.running ? generator.frameIndex : (lastDecodedIndex >= 0 ? lastDecodedIndex : 0);
}

FrameRate SignalPath::displayFrameRate() const noexcept { return generator.running ? generator.rate : lastDecodedRate; }

SignalPathView SignalPath::view() const noexcept
{
    SignalPathView v;
    v.state = state;
    v.sourceSpeed = sourceSpeed;
    v.sampleRate = effectiveSampleRate;
    v.samplesProcessed = samplesProcessed;
    v.displayFrameIndex = displayFrameIndex();
    v.displayFrameRate = displayFrameRate();
    v.lastDecodedIndex = lastDecodedIndex;
    v.generatorSynced = generatorSynced;
    v.lastSentIndex = lastSentIndex;
    v.quarterFrameCount = quarterFrameCount;
    v.eventTimesAnswered = eventTimesAnswered;
    v.eventsMadeThrough = eventsMadeThrough;
    v.decoder = reader.decoder();
    v.generator = generator;
    return v;
}

void SignalPath::runBlockStartMtcRule (bool mtcEnabled, int32_t mtcPort) noexcept
{
    // Switched on or moved to another port: receivers there learn the time from a full frame
    // at the next frame boundary, then a set of quarter frames from the boundary after it.
    if (mtcEnabled && (!previousMtcEnabled || mtcPort != previousMtcPort) && generator.running)
        restartMtcSequence (true);

    previousMtcPort = mtcPort;
    previousMtcEnabled = mtcEnabled;
}

void SignalPath::restartMtcSequence (bool mtcEnabled) noexcept
{
    quarterFrameCount = 0;
    nextPiece = -1;
    fullFramePending = mtcEnabled;
}

void SignalPath::runRestartRule (bool mtcEnabled) noexcept
{
    lastSentIndex = -1;
    havePhaseError = false;
    phaseOutlierPending = false;
    generator.setSpeed (sourceSpeed);
    // The generator begins the target frame on this very sample: its full frame goes out with it.
    restartMtcSequence (mtcEnabled);
}

void SignalPath::runSampleEventRules (bool artNetEnabled, bool mtcEnabled, double due, EventSink& events) noexcept
{
    const Timecode g = generator.timecode;
    const int32_t gi = generator.frameIndex;
    const FrameRate rate = generator.rate;

    // A step back by one repeats a frame's number: a new frame all the same.
    const bool newFrame = gi != lastSentIndex || generator.countSteps != countStepsSeen;
    const int32_t quarter = generator.quarter();
    const bool newQuarter = newFrame || quarter != lastQuarter;
    // Each boundary answered is counted alike whether the path reaches it or runs ahead to it;
    // its events go out once, the first time.
    bool make = false;
    if (newFrame || (mtcEnabled && newQuarter))
    {
        make = ++eventTimesAnswered > eventsMadeThrough;
        if (make)
            eventsMadeThrough = eventTimesAnswered;
    }
    const auto push = [&] (const OutputEvent& e) noexcept
    {
        if (make)
            events.push (e);
    };
    if (newFrame)
    {
        // The count stepped onto the input's: MTC receivers learn it from a full frame.
        if (generator.countSteps != countStepsSeen)
        {
            countStepsSeen = generator.countSteps;
            restartMtcSequence (mtcEnabled);
        }
        if (mtcEnabled)
        {
            // A full frame carries the frame that begins as it leaves; the quarter frames start
            // afresh on the next boundary, so what a receiver assembles follows on from it.
            if (fullFramePending)
            {
                fullFramePending = false;
                push (makeEvent (OutputEventKind::MtcFullFrame, g, rate, due));
            }
            else if (nextPiece < 0)
            {
                nextPiece = 0;
            }
        }
        lastSentIndex = gi;
        if (artNetEnabled)
            push (makeEvent (OutputEventKind::ArtNetTimecode, g, rate, due));
    }

    lastQuarter = quarter;
    if (mtcEnabled && newQuarter && nextPiece >= 0)
        emitQuarterFrame (due, make, events);
}

void SignalPath::revise (Block& block, int i) noexcept
{
    if (eventsMadeThrough <= eventTimesAnswered)
        return; // nothing made ahead
    eventsMadeThrough = eventTimesAnswered;
    OutputEvent withdraw;
    withdraw.kind = static_cast<uint8_t> (OutputEventKind::Withdraw);
    withdraw.due = block.dueOf (i);
    withdraw.sample = block.stamped.sample; // the sample being run: its own events are made again too
    block.stamped.to.push (withdraw);
}

void SignalPath::makeEventsAhead (const Block& block, int numSamples) noexcept
{
    if (block.settings.aheadSamples <= 0 || !generator.running || state == SyncState::NoSignal)
        return;
    // A copy runs on as this path would without input, its events stamped with the samples
    // and times after the block's; only how far it made them is kept.
    SignalPath ahead = *this;
    Block on { block.settings, block.stamped.to };
    on.liveWindow = block.liveWindow;
    on.holdoverEnd = block.holdoverEnd;
    on.elapsed = block.elapsed;
    ahead.runUndecoded (on, numSamples, numSamples + block.settings.aheadSamples, reader.decoder().locked);
    eventsMadeThrough = ahead.eventsMadeThrough;
}

void SignalPath::emitQuarterFrame (double due, bool make, EventSink& events) noexcept
{
    // Four quarter frames a frame, each on the sample its quarter begins: a set of eight
    // describes the frame in which its piece 0 left, which receivers following the MIDI Time
    // Code standard show, two frames on, when its piece 7 has arrived.
    const int piece = nextPiece;
    nextPiece = (nextPiece + 1) % 8;
    quarterFrameCount = quarterFrameCount == std::numeric_limits<int32_t>::max() ? 0 : quarterFrameCount + 1;

    if (piece == 0)
        quarterFrameTimecode = generator.timecode;

    if (make)
        events.push (makeEvent (OutputEventKind::MtcQuarterFrame, generator.timecode, generator.rate, due, static_cast<uint8_t> (piece),
                                mtcQuarterFrameNibble (piece, quarterFrameTimecode, generator.rate)));
}

BlockResult SignalPath::process (const float* input, float* regenOutput, int numSamples, const SignalSettings& settings,
                                 EventSink& events) noexcept
{
    Block block { settings, events };
    block.regenOutput = regenOutput;
    block.stamped.sample = samplesProcessed;
    block.liveWindow = static_cast<uint64_t> (std::ceil (effectiveSampleRate * 0.09));
    block.holdoverEnd = block.liveWindow + roundToSamples (settings.freewheelMs * effectiveSampleRate / 1000.0);

    // Events made ahead with other settings are made again with these.
    if (settings.artNetEnabled != previousArtNetEnabled || settings.mtcEnabled != previousMtcEnabled || settings.mtcPort != previousMtcPort)
        revise (block, 0);
    previousArtNetEnabled = settings.artNetEnabled;
    runBlockStartMtcRule (settings.mtcEnabled, settings.mtcPort);

    // The decoder reads ahead to the next sample that changes what it shows (a frame, the
    // lock); up to it the outputs run on as they are, and that sample takes every rule.
    // The input is read before the regenerated output is written over it.
    for (int i = 0; i < numSamples;)
    {
        const bool lockedBefore = reader.decoder().locked;
        const int count = reader.run (input + i, numSamples - i);
        runUndecoded (block, i, i + count - 1, lockedBefore);
        runSample (block, i + count - 1);
        i += count;
    }
    makeEventsAhead (block, numSamples);

    // Only the last sample's holdover is published, so only it is converted to milliseconds.
    // An empty block has no last sample: it reports no signal.
    const auto lastState = numSamples > 0 ? state : SyncState::NoSignal;
    BlockResult result;
    result.state = lastState;
    result.speed = generator.running ? sourceSpeed : 1.0;
    result.freewheelRemainingMs =
        lastState == SyncState::Freewheel
            ? static_cast<int32_t> (std::round (static_cast<double> (block.holdoverEnd - block.elapsed) * 1000.0 / effectiveSampleRate))
            : 0;
    return result;
}

SyncState SignalPath::stateAt (const Block& block, uint64_t elapsed, bool decoderLocked) const noexcept
{
    // The reader can show a lock that came on without a new frame (it took over the other
    // reading's run): until a frame restarts the generator nothing is sent, so it is no lock yet.
    const bool live = generatorSynced && generator.running && decoderLocked && elapsed <= block.liveWindow;
    if (live)
        return SyncState::Locked;
    if (generatorSynced && elapsed <= block.holdoverEnd && generator.running)
        return SyncState::Freewheel;
    return SyncState::NoSignal;
}

void SignalPath::enterState (SyncState entered) noexcept
{
    state = entered;
    if (entered == SyncState::Freewheel)
    {
        // On at the source's last speed, without the last correction.
        if (generator.speed != sourceSpeed)
            generator.setSpeed (sourceSpeed);
    }
    else if (entered == SyncState::NoSignal && generator.running)
    {
        generator.stop();
    }
}

void SignalPath::runSample (Block& block, int i) noexcept
{
    const auto& settings = block.settings;
    const double due = block.dueOf (i);
    block.stamped.sample = samplesProcessed;
    ++samplesProcessed;

    const auto& decoder = reader.decoder();

    // The input now counts at another rate (a new frame's, or the other reading's, taken over
    // without one): nothing more goes out at the old one (until the lock at the new rate starts
    // the generator again).
    if (decoder.rateKnown && decoder.rate != generator.rate && generator.running)
    {
        revise (block, i);
        generator.stop();
        generatorSynced = false;
    }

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
                    revise (block, i);
                    generator.startAt (targetTimecode, rate);
                    runRestartRule (settings.mtcEnabled);
                }
                else if (followSource (target))
                {
                    revise (block, i);
                }
                generatorSynced = true;
            }
        }
    }

    block.elapsed = samplesProcessed - lastNewFrameSample;
    enterState (stateAt (block, block.elapsed, decoder.locked));

    const float value = generator.nextSample();

    if (state != SyncState::NoSignal && generator.running)
        runSampleEventRules (settings.artNetEnabled, settings.mtcEnabled, due, block.stamped);

    if (block.regenOutput != nullptr)
        block.regenOutput[i] = state == SyncState::NoSignal ? 0.0f : value;
}

void SignalPath::runUndecoded (Block& block, int from, int to, bool decoderLocked) noexcept
{
    while (from < to)
    {
        // The state holds until the time since the last new frame passes the live window or the holdover.
        const uint64_t elapsed = samplesProcessed + 1 - lastNewFrameSample;
        const auto now = stateAt (block, elapsed, decoderLocked);
        const uint64_t left = now == SyncState::Locked      ? block.liveWindow - elapsed + 1
                              : now == SyncState::Freewheel ? block.holdoverEnd - elapsed + 1
                                                            : std::numeric_limits<uint64_t>::max();
        const int end = from + static_cast<int> (std::min<uint64_t> (left, static_cast<uint64_t> (to - from)));

        enterState (now);

        if (state == SyncState::NoSignal || !generator.running)
        {
            if (block.regenOutput != nullptr)
                std::fill (block.regenOutput + from, block.regenOutput + end, 0.0f);
            samplesProcessed += static_cast<uint64_t> (end - from);
        }
        else
        {
            runGenerator (block, from, end);
        }
        block.elapsed = samplesProcessed - lastNewFrameSample;
        from = end;
    }
}

void SignalPath::runGenerator (Block& block, int from, int end) noexcept
{
    const auto& settings = block.settings;
    while (from < end)
    {
        // Up to the next frame's first sample, or with MTC the next quarter's; its events come from
        // that sample, the ones before it have none (the rules answered the last on its first sample).
        const int made =
            generator.render (block.regenOutput != nullptr ? block.regenOutput + from : nullptr, end - from, settings.mtcEnabled);
        const int last = from + made - 1;
        samplesProcessed += static_cast<uint64_t> (made);
        block.stamped.sample = samplesProcessed - 1;

        if (generator.frameIndex != lastSentIndex || generator.countSteps != countStepsSeen || generator.quarter() != lastQuarter)
            runSampleEventRules (settings.artNetEnabled, settings.mtcEnabled, block.dueOf (last), block.stamped);
        from += made;
    }
}
