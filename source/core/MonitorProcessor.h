#pragma once

#include "../bridge/EventScheduling.h"
#include "../bridge/OutputBridge.h"
#include "../inputs/ArtNetInput.h"
#include "../inputs/MtcInput.h"
#include "../ltc/SignalPath.h"
#include "../status/StatusFeed.h"
#include "../timeline/FrameStartReader.h"
#include "../timeline/MonitorStatus.h"
#include "../timeline/SourceSwitch.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

// The one object that holds the running system: parameters, output bridge,
// published status, LTC decoder and generator, and the block bookkeeping.
// Declaration order matters: the parameter tree outlives the bridge thread
// that reads it.
class MonitorProcessor : public juce::AudioProcessor
{
public:
    // Tests may keep the bridge thread from starting and take the events themselves.
    explicit MonitorProcessor (orvoltc::MidiOutputs& midiOutputs = orvoltc::systemMidiOutputs(),
                               orvoltc::OutputBridge::Start bridgeStart = orvoltc::OutputBridge::Start::now);
    ~MonitorProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;
    // Where each block's status goes for the event log and the status page (read on their own
    // thread); set by the application on the message thread, none in a plug-in host. The feed
    // outlives the processor: a processor made again is pointed at it again.
    std::atomic<orvostatus::StatusFeed*> statusFeed { nullptr };
    orvoltc::OutputBridge outputBridge;

    // Published status: written by the audio thread, read by the window.
    std::atomic<double> hostSampleRate { 0.0 };
    std::atomic<int32_t> syncState { static_cast<int32_t> (SyncState::NoSignal) };
    std::atomic<int32_t> displayFrameIndex { 0 };
    std::atomic<uint8_t> displayFrameRate { static_cast<uint8_t> (FrameRate::fps25) }; // the rate displayFrameIndex counts at
    std::atomic<int32_t> freewheelRemainingMs { 0 };
    std::atomic<double> sourceSpeed { 1.0 }; // the speed the outputs follow, 1.0 while they do not run
    std::atomic<bool> ltcSeen { false };     // the source in use has shown a frame (LTC, MTC or Art-Net)
    // The source the outputs follow: a TimecodeSource, with `sourceOnBackup` while it is the backup.
    std::atomic<uint8_t> sourceInUse { 0 };
    // Peak of the LTC input channel, held and falling to half in 0.2 s: tells an input that has
    // something on it from one that has nothing, whether or not it can be read.
    std::atomic<float> inputLevel { 0.0f };

    // How long before its block's callback the block's first sample left the source, as the
    // audio device tells it: set by the application when a device starts (message thread),
    // read by the audio thread. JACK reports a port's latency with the period in it (a cycle's
    // samples carry the time the cycle began); a device called once a block has been captured
    // reports what comes on top of that block. Unset (a plug-in host): the block alone.
    struct DeviceInputLatency
    {
        int samples = 0;
        bool includesBlock = false;
    };
    std::atomic<DeviceInputLatency> inputLatency { DeviceInputLatency {} };
    struct InputLatency
    {
        double seconds = 0.0;
        bool reported = false; // false: the device reports none, the block alone is taken
    };
    InputLatency inputLatencySeconds (int numSamples, double secondsPerSample) const noexcept;

    // The cycles the audio device says it lost since it started (a JACK server's xruns): set by
    // the application on the message thread, passed on with each block's status.
    std::atomic<uint32_t> deviceXruns { 0 };

    // Message thread: the MIDI output a restored state chose that is no longer there (MTC
    // stays off; the window names it until another port is chosen). Empty otherwise.
    juce::String missingMtcPort;

    // Message thread: what the application says its audio input is ("JACK 'Card': capture_FL,
    // capture_FR"), or why there is none; empty in a plug-in host, which shows its own.
    struct AudioInputReport
    {
        juce::String text;
        bool failed = false;
    };
    AudioInputReport audioInput;

    // Message thread: what the last restored state held that its setting does not accept, a
    // line each ("OUTMODE 7: expects 0 to 2 (MUTED, INPUT THRU, REGEN LTC); kept 0"). Those
    // settings kept their values; the rest was restored.
    juce::StringArray stateProblems;

    // Frame starts from the MTC and Art-Net inputs' threads (each queue has one writer), and
    // the inputs, opened while the source or the backup is theirs.
    FrameStartQueue mtcFrames, artNetFrames;
    orvoinputs::MtcInput mtcInput { mtcFrames };
    orvoinputs::ArtNetInput artNetInput { artNetFrames, outputBridge.artNetSendPort };

    // Message thread: where the inputs read from. `mtcIn` "" is the monitor's own port.
    struct InputChoice
    {
        juce::String mtcIn;
        uint32_t artNetInAddress = 0; // 0: every address of this computer
        int artNetInPort = 6454;
        uint32_t artNetInSender = 0; // 0: any sender
        bool operator== (const InputChoice&) const = default;
    };
    InputChoice inputChoice;
    // Message thread: opens the inputs the source and the backup need as `inputChoice` says,
    // closes the others; a line for each that cannot be had (it stays closed).
    juce::StringArray applyInputs();
    juce::StringArray inputProblems; // the last applyInputs's
    // Message thread: where a source comes from ("JACK Orvo LTC Monitor MTC in:mtc_in"; for LTC
    // the audio input).
    juce::String sourceFrom (TimecodeSource s) const;

    // Audio thread only from here on (its view is read by what looks inside: tests, benchmarks).
    SignalPath signalPath;
    FrameStartReader mtcReader, artNetReader;
    SourceSwitch sourceSwitch;

    // The smoothed time of each block's callback.
    BlockClock blockClock;
    int64_t samplesCounted = 0;               // audio thread: samples since prepareToPlay
    float heldInputLevel = 0.0f;              // audio thread: the input's held peak
    float inputLevelFallPerSample = 0.99993f; // set by prepare: half in 0.2 s

    // The outputs' settings as the bridge takes them; safe on any thread (the parameters' atomics).
    orvoltc::OutputSettings outputSettings() const;

private:
    static BusesProperties makeBuses();
    // The reader of each source, and the messages that came for it placed on this block.
    SourceReader& readerOf (TimecodeSource s) noexcept;
    void takeFrameStarts (TimecodeSource source, int backup, double firstSampleTime, double secondsPerSample, int numSamples) noexcept;

    // The signal path's events go into the bridge's queue.
    struct QueueSink final : EventSink
    {
        explicit QueueSink (OutputEventQueue& q) noexcept : queue (q) {}
        void push (const OutputEvent& event) noexcept override
        {
            queue.push (event);
            if (event.kind != static_cast<uint8_t> (OutputEventKind::Withdraw) && event.due < earliestDue)
                earliestDue = event.due;
        }
        // The earliest time among the events pushed since the last call; infinity for none.
        double takeEarliestDue() noexcept { return std::exchange (earliestDue, std::numeric_limits<double>::infinity()); }
        OutputEventQueue& queue;
        double earliestDue = std::numeric_limits<double>::infinity();
    };
    QueueSink eventSink { outputBridge.queue };
    bool audioThreadNamed = false; // audio thread only

    // Message thread: what the inputs were opened with, and the choice of source followed.
    struct OpenedInputs
    {
        bool mtc = false, artNet = false;
        InputChoice choice;
    } openedInputs;
    struct SourceChoiceFollower final : juce::AudioProcessorValueTreeState::Listener, juce::AsyncUpdater
    {
        explicit SourceChoiceFollower (MonitorProcessor& p) : processor (p) {}
        void parameterChanged (const juce::String&, float) override { triggerAsyncUpdate(); }
        void handleAsyncUpdate() override { processor.applyInputs(); }
        MonitorProcessor& processor;
    } sourceChoiceFollower { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorProcessor)
};
