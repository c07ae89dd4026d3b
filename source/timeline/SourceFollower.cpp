#include "SourceFollower.h"

#include "../timecode/MtcQuarterFrame.h"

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

void SourceFollower::prepare (double sampleRate) noexcept
{
    effectiveSampleRate = std::max (sampleRate, minimumRate);

    generator.reset (effectiveSampleRate);

    samplesProcessed = 0;
    lastNewFrameSample = 0;
    state = SyncState::NoSignal;
    lastDecodedIndex = -1;
    lastDecodedToldNext = false;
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

bool SourceFollower::followSource (int32_t target, const SourceReading& reading) noexcept
{
    const int32_t day = framesPerDayAt (generator.rate);
    bool changedCourse = false;

    // The source's speed changed at once, far beyond what the loop follows in a few frames: its
    // own measurement is taken, and the loop goes on from there on the phase alone.
    const double measured = reading.speed;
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
    // reader's lock has proven the input's, so the outputs take it at their next frame.
    // A reading that takes its frames late (the conditioned one) is met where the generator was
    // when the frame's last edge arrived.
    const double framesPerSample = exactFramesPerSecond (generator.rate) * sourceSpeed / effectiveSampleRate;
    double error = ahead + generator.framePosition() - reading.frameDelay * framesPerSample;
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
    sourceSpeed = std::clamp (sourceSpeed - speedGain * beyond, SourceReader::slowestSpeed * 0.9, SourceReader::fastestSpeed * 1.1);
    generator.setSpeed (sourceSpeed - phaseGain * beyond);
    return changedCourse;
}

int32_t SourceFollower::displayFrameIndex() const noexcept
{
    if (generator.running)
        return generator.frameIndex;
    if (lastDecodedIndex < 0)
        return 0;
    return lastDecodedToldNext ? (lastDecodedIndex + 1) % framesPerDayAt (lastDecodedRate) : lastDecodedIndex;
}

FrameRate SourceFollower::displayFrameRate() const noexcept { return generator.running ? generator.rate : lastDecodedRate; }

FollowerView SourceFollower::view() const noexcept
{
    FollowerView v;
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
    v.generator = generator;
    return v;
}

void SourceFollower::runBlockStartMtcRule (bool mtcEnabled, int32_t mtcPort) noexcept
{
    // Switched on or moved to another port: receivers there learn the time from a full frame
    // at the next frame boundary, then a set of quarter frames from the boundary after it.
    if (mtcEnabled && (!previousMtcEnabled || mtcPort != previousMtcPort) && generator.running)
        restartMtcSequence (true);

    previousMtcPort = mtcPort;
    previousMtcEnabled = mtcEnabled;
}

void SourceFollower::restartMtcSequence (bool mtcEnabled) noexcept
{
    quarterFrameCount = 0;
    nextPiece = -1;
    fullFramePending = mtcEnabled;
}

void SourceFollower::runRestartRule (bool mtcEnabled) noexcept
{
    lastSentIndex = -1;
    havePhaseError = false;
    phaseOutlierPending = false;
    generator.setSpeed (sourceSpeed);
    // The generator begins the target frame on this very sample: its full frame goes out with it.
    restartMtcSequence (mtcEnabled);
}

void SourceFollower::runSampleEventRules (bool artNetEnabled, bool mtcEnabled, double due, EventSink& events) noexcept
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

void SourceFollower::revise (Block& block, int i) noexcept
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

void SourceFollower::makeEventsAhead (const Block& block, int numSamples, bool readerLocked) noexcept
{
    if (block.settings.aheadSamples <= 0 || !generator.running || state == SyncState::NoSignal)
        return;
    // A copy runs on as this path would without input, its events stamped with the samples
    // and times after the block's; only how far it made them is kept.
    SourceFollower ahead = *this;
    Block on { block.settings, block.stamped.to };
    on.liveWindow = block.liveWindow;
    on.holdoverEnd = block.holdoverEnd;
    on.elapsed = block.elapsed;
    ahead.runUndecoded (on, numSamples, numSamples + block.settings.aheadSamples, readerLocked);
    eventsMadeThrough = ahead.eventsMadeThrough;
}

void SourceFollower::emitQuarterFrame (double due, bool make, EventSink& events) noexcept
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

BlockResult SourceFollower::process (SourceReader& reader, const float* input, float* regenOutput, int numSamples,
                                     const SignalSettings& settings, EventSink& events) noexcept
{
    Block block { settings, events };
    block.regenOutput = regenOutput;
    block.stamped.sample = samplesProcessed;
    block.liveWindow = static_cast<uint64_t> (std::ceil (effectiveSampleRate * reader.reading().liveSeconds));
    block.holdoverEnd = block.liveWindow + roundToSamples (settings.freewheelMs * effectiveSampleRate / 1000.0);

    // Events made ahead with other settings are made again with these.
    if (settings.artNetEnabled != previousArtNetEnabled || settings.mtcEnabled != previousMtcEnabled || settings.mtcPort != previousMtcPort)
        revise (block, 0);
    previousArtNetEnabled = settings.artNetEnabled;
    runBlockStartMtcRule (settings.mtcEnabled, settings.mtcPort);

    // The reader reads ahead to the next sample that changes what it shows (a frame, the
    // lock); up to it the outputs run on as they are, and that sample takes every rule.
    // The input is read before the regenerated output is written over it.
    bool locked = reader.reading().locked;
    for (int i = 0; i < numSamples;)
    {
        const int count = reader.read (input + i, numSamples - i);
        const auto reading = reader.reading();
        runUndecoded (block, i, i + count - 1, locked);
        runSample (block, i + count - 1, reading);
        locked = reading.locked;
        i += count;
    }
    makeEventsAhead (block, numSamples, locked);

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

SyncState SourceFollower::stateAt (const Block& block, uint64_t elapsed, bool readerLocked) const noexcept
{
    // The reader can show a lock that came on without a new frame (it took over the other
    // reading's run): until a frame restarts the generator nothing is sent, so it is no lock yet.
    const bool live = generatorSynced && generator.running && readerLocked && elapsed <= block.liveWindow;
    if (live)
        return SyncState::Locked;
    if (generatorSynced && elapsed <= block.holdoverEnd && generator.running)
        return SyncState::Freewheel;
    return SyncState::NoSignal;
}

void SourceFollower::enterState (SyncState entered) noexcept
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

void SourceFollower::runSample (Block& block, int i, const SourceReading& reading) noexcept
{
    const auto& settings = block.settings;
    const double due = block.dueOf (i);
    block.stamped.sample = samplesProcessed;
    ++samplesProcessed;

    // The input now counts at another rate (a new frame's, or the other reading's, taken over
    // without one): nothing more goes out at the old one (until the lock at the new rate starts
    // the generator again).
    if (reading.rateKnown && reading.rate != generator.rate && generator.running)
    {
        revise (block, i);
        generator.stop();
        generatorSynced = false;
    }

    // The reader's frame can only have changed if it took one on this very sample. A frame
    // its rate (not yet proven) cannot have, such as 23:59:59:27 while it counts at 25, has no
    // index at that rate; it cannot be locked on either.
    if (reading.newFrame && isValidAt (reading.frame, reading.rate))
    {
        const FrameRate rate = reading.rate;
        const int32_t idx = toFrameIndex (reading.frame, rate);
        if (idx != lastDecodedIndex || rate != lastDecodedRate)
        {
            lastDecodedIndex = idx;
            lastDecodedToldNext = reading.nextFrameTold;
            lastDecodedRate = rate;
            lastNewFrameSample = samplesProcessed;

            if (reading.locked)
            {
                // The frame is recognised on its last bit, so the input now carries the next one.
                // A generator at another rate starts again at the input's.
                const int32_t target = (idx + 1) % framesPerDayAt (rate);
                const int32_t d = generator.rate == rate ? frameDistance (target, generator.frameIndex, rate) : restartDistance;

                if (!generator.running || !generatorSynced || d >= restartDistance)
                {
                    // A fresh start takes the source's speed from the reader; a jump keeps the speed followed.
                    // Within the reader's own tolerance of nominal, the loop finds the rest.
                    if (!generator.running || !generatorSynced || generator.rate != rate)
                    {
                        const double measured = reading.speed;
                        sourceSpeed = std::abs (measured - 1.0) <= SourceReader::nominalTolerance ? 1.0 : measured;
                    }
                    const auto targetTimecode = fromFrameIndex (target, rate);
                    revise (block, i);
                    generator.startAt (targetTimecode, rate);
                    runRestartRule (settings.mtcEnabled);
                }
                else if (followSource (target, reading))
                {
                    revise (block, i);
                }
                generatorSynced = true;
            }
        }
    }

    block.elapsed = samplesProcessed - lastNewFrameSample;
    enterState (stateAt (block, block.elapsed, reading.locked));

    const float value = generator.nextSample();

    if (state != SyncState::NoSignal && generator.running)
        runSampleEventRules (settings.artNetEnabled, settings.mtcEnabled, due, block.stamped);

    if (block.regenOutput != nullptr)
        block.regenOutput[i] = state == SyncState::NoSignal ? 0.0f : value;
}

void SourceFollower::runUndecoded (Block& block, int from, int to, bool readerLocked) noexcept
{
    while (from < to)
    {
        // The state holds until the time since the last new frame passes the live window or the holdover.
        const uint64_t elapsed = samplesProcessed + 1 - lastNewFrameSample;
        const auto now = stateAt (block, elapsed, readerLocked);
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

void SourceFollower::runGenerator (Block& block, int from, int end) noexcept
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
