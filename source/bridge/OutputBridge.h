#pragma once

#include "MidiOutputs.h"
#include "OutputEventQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvoltc
{
// Background worker for both timecode routes: drains the event queue, follows
// the output parameters, owns the MIDI output and the Art-Net socket, and
// publishes its counters for the window.
class OutputBridge : public juce::Thread
{
public:
    static constexpr int maxEventsPerPass = 256;
    static constexpr int idleWaitMs = 2;
    static constexpr int longestIdleWaitMs = 100; // parameters and MIDI ports are looked at this often at least
    static constexpr int stopTimeoutMs = 2000;

    enum class Start
    {
        now,
        never // tests drive passes themselves through a Worker
    };

    OutputBridge (juce::AudioProcessorValueTreeState& parameterTree, MidiOutputs& midiOutputs, Start start = Start::now);
    ~OutputBridge() override;

    void run() override;

    // The thread body's own state and one pass of its loop. Only one Worker may
    // exist for a bridge at a time: it is the queue's single consumer.
    class Worker
    {
    public:
        explicit Worker (OutputBridge& owner);
        ~Worker();

        // Reads the parameters once, sets the MIDI output up again if its
        // (port, enabled) pair changed, and handles up to maxEventsPerPass events
        // whose time has come. Returns the number of events taken.
        int runPass();

        // Seconds until the event held back is due (never more than the longest wait),
        // or -1 when none is held.
        double secondsUntilDue() const noexcept;

    private:
        void setUpMidiOutput (int port, bool enabled);
        void sendArtNet (const Timecode& t, FrameRate rate);
        void sendMidi (const uint8_t* bytes, int size);

        OutputBridge& bridge;
        std::unique_ptr<MidiOutputPort> midiOutput;
        int lastMtcPort = 0;
        bool lastMtcEnabled = false;
        std::unique_ptr<juce::DatagramSocket> socket;
        OutputEvent heldBack {}; // taken off the queue, not yet due
        bool holding = false;
        double lastSentDue = 0.0;
    };

    juce::AudioProcessorValueTreeState& parameters;
    MidiOutputs& midi;
    OutputEventQueue queue { droppedEvents };
    std::atomic<uint32_t> destinationAddress { 0x7F000001u };
    std::atomic<uint32_t> droppedEvents { 0 };
    std::atomic<uint32_t> artNetPacketsSent { 0 };
    std::atomic<uint32_t> mtcMessagesSent { 0 };
    std::atomic<int32_t> openMidiPort { 0 };
    // The longest the bridge waits for an event's time: the processor's output latency.
    std::atomic<double> longestWait { 0.05 };
    // When the audio thread's next block can first have put events in the queue (its
    // callback on the block clock's line), in seconds of the steady clock; 0 while unknown.
    // With nothing to send the bridge sleeps until then instead of looking every 2 ms.
    std::atomic<double> nextEventsAt { 0.0 };

private:
    // Starts the thread at the best priority the system grants.
    void startSending();
};
} // namespace orvoltc
