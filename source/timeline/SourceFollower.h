#pragma once

#include "LtcGenerator.h"
#include "MonitorStatus.h"
#include "OutputEvent.h"
#include "SourceReader.h"

#include <cstdint>

// Where the signal path puts the events it makes: the output queue, in the product.
class EventSink
{
public:
    virtual ~EventSink() = default;
    virtual void push (const OutputEvent& event) noexcept = 0;
};

// The settings one block runs with, read once per block by the caller.
struct SignalSettings
{
    int outputMode = 0; // 0 muted, 1 input through, 2 regenerated LTC
    bool artNetEnabled = false;
    bool mtcEnabled = false;
    int32_t mtcPort = 0;
    int32_t freewheelMs = 500;
    // When the block's first sample leaves on the outputs, and the time of one sample:
    // each event is stamped with the time of its own sample. 0 leaves at once.
    double firstSampleDue = 0.0;
    double secondsPerSample = 0.0;
    // How many samples past the block's end the outputs' events are made ahead of their
    // time, as the path would run on if nothing new came in (the generator counting on, the
    // holdover running out), so that each can leave at its sample's time; 0 for none. What
    // the input then changes (a jump, a step in the count, a stop at another rate, a setting)
    // is withdrawn from its sample on and made again.
    int aheadSamples = 0;
};

// What a block leaves for the status: the state at its last sample and the holdover left.
struct BlockResult
{
    SyncState state = SyncState::NoSignal;
    int32_t freewheelRemainingMs = 0;
    double speed = 1.0; // the source's speed the outputs follow; 1.0 while they do not run
};

// What the follower shows of itself, copied whole: for the processor, the window and
// whatever looks inside (tests, benchmarks, fuzzers).
struct FollowerView
{
    // Of the last sample run; while a block's events are being made, of the event's own sample.
    SyncState state = SyncState::NoSignal;
    double sourceSpeed = 1.0;    // the source's speed as followed
    double sampleRate = 48000.0; // the rate it runs at: the host's, at least 8000 Hz
    uint64_t samplesProcessed = 0;
    int32_t displayFrameIndex = 0; // the frame the window shows
    FrameRate displayFrameRate = FrameRate::fps25;
    int32_t lastDecodedIndex = -1; // the last new frame of the input; -1 for none since prepare
    bool generatorSynced = false;
    int32_t lastSentIndex = -1;
    int32_t quarterFrameCount = 0;
    uint64_t eventTimesAnswered = 0; // frame and quarter-frame boundaries the event rules answered
    uint64_t eventsMadeThrough = 0;  // of those, the ones whose events are made (ahead, too)
    LtcGenerator generator;          // as it stands
};

// The timeline the outputs follow, free of any framework: the generator that follows a source's
// reader, lock / freewheel / no signal, the regenerated output and the rules that make Art-Net
// and MTC events. Audio thread only; no allocation, lock or wait.
class SourceFollower
{
public:
    // At least 8000 Hz is used when the host runs slower: the rate its reader is reset to.
    void prepare (double sampleRate) noexcept;
    double sampleRate() const noexcept { return effectiveSampleRate; }

    // One block: `reader` reads the input's samples and the follower runs on with what it
    // reads. With `regenOutput` (which may be the input's own samples: each is read before it
    // is written) the regenerated LTC is written there, silence while there is no signal.
    BlockResult process (SourceReader& reader, const float* input, float* regenOutput, int numSamples, const SignalSettings& settings,
                         EventSink& events) noexcept;

    FollowerView view() const noexcept;

    // The loop that keeps the generator on the input's frame boundaries, per decoded
    // frame: proportional and integral gains on the phase error in frames.
    static constexpr double phaseGain = 0.35;
    static constexpr double speedGain = 0.063;
    // A frame this far (in frames) from the last one's phase is late until the next agrees.
    static constexpr double phaseJumpLimit = 0.02;
    // The reader's measured speed this far from the followed one is a change at once, taken as it is.
    static constexpr double speedStep = 0.02;

private:
    // Tests that must start from a state months of running would reach.
    friend struct SignalPathProbe;

    LtcGenerator generator;
    double effectiveSampleRate = 48000.0;
    uint64_t samplesProcessed = 0;
    uint64_t lastNewFrameSample = 0;
    int32_t lastDecodedIndex = -1;
    FrameRate lastDecodedRate = FrameRate::fps25;
    bool lastDecodedToldNext = false; // the reading's nextFrameTold with the last new frame
    bool generatorSynced = false;
    bool previousMtcEnabled = false;
    int32_t previousMtcPort = 0;
    bool previousArtNetEnabled = false;
    // The event rules count each boundary they answer; events are pushed only for those past
    // `eventsMadeThrough`, so that the ones made ahead are not made again when the path reaches
    // them, and a revision sets it back to where the path stands.
    uint64_t eventTimesAnswered = 0;
    uint64_t eventsMadeThrough = 0;
    int32_t lastSentIndex = -1;
    int32_t quarterFrameCount = 0; // quarter frames since the sequence last started afresh
    // The piece the next quarter of a frame carries; -1 while the sequence waits for a frame
    // boundary to begin a set on.
    int32_t nextPiece = -1;
    int32_t lastQuarter = 0;               // the generator's quarter when the rules last ran
    bool fullFramePending = false;         // a full frame goes out at the next frame boundary
    Timecode quarterFrameTimecode {};      // the frame the current set describes: the one its piece 0 began
    uint32_t countStepsSeen = 0;           // the generator's count steps the event rules have answered
    SyncState state = SyncState::NoSignal; // of the sample whose events are being made, then of the last one
    // The source's speed as followed: what the generator runs at between corrections
    // and through a freewheel.
    double sourceSpeed = 1.0;
    double lastPhaseError = 0.0; // frames the generator was ahead at the last frame taken
    bool havePhaseError = false;
    bool phaseOutlierPending = false;

    // What one call of process works with.
    struct Block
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
        };

        Block (const SignalSettings& s, EventSink& events) noexcept : settings (s), stamped (events) {}
        // 0 stays 0 ("at once") whatever the sample.
        double dueOf (int i) const noexcept
        {
            return settings.firstSampleDue > 0.0 ? settings.firstSampleDue + i * settings.secondsPerSample : 0.0;
        }

        const SignalSettings& settings;
        Stamped stamped;
        float* regenOutput = nullptr;
        uint64_t liveWindow = 0;  // samples after a new frame that still count as live
        uint64_t holdoverEnd = 0; // and after which the freewheel ends
        uint64_t elapsed = 0;     // samples since the last new frame, at the last sample run
    };

    SyncState stateAt (const Block& block, uint64_t elapsed, bool readerLocked) const noexcept;
    // Sets the state of the sample(s) about to run and what it asks of the generator.
    void enterState (SyncState entered) noexcept;
    // One sample with every rule; the reader has read it.
    void runSample (Block& block, int i, const SourceReading& reading) noexcept;
    // Samples [from, to) the reader has read without a change: the state moves on with time alone.
    void runUndecoded (Block& block, int from, int to, bool readerLocked) noexcept;
    // Samples [from, end) of one state with the generator running.
    void runGenerator (Block& block, int from, int end) noexcept;
    void emitQuarterFrame (double due, bool make, EventSink& events) noexcept;
    void restartMtcSequence (bool mtcEnabled) noexcept;
    int32_t displayFrameIndex() const noexcept;
    FrameRate displayFrameRate() const noexcept;
    // Whether it changed what the outputs will send (a step in the count).
    bool followSource (int32_t target, const SourceReading& reading) noexcept;
    void runBlockStartMtcRule (bool mtcEnabled, int32_t mtcPort) noexcept;
    void runRestartRule (bool mtcEnabled) noexcept;
    void runSampleEventRules (bool artNetEnabled, bool mtcEnabled, double due, EventSink& events) noexcept;
    // What was made ahead from sample `i` on no longer holds: withdrawn, and made again.
    void revise (Block& block, int i) noexcept;
    // The events of the samples after the block, from a copy of the path run on without input.
    void makeEventsAhead (const Block& block, int numSamples, bool readerLocked) noexcept;
};
