#pragma once

#include "MidiOutputs.h"
#include "OutputEventQueue.h"
#include "OutputSettings.h"
#include "TimecodeOutput.h"
#include "WakeSignal.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace orvoltc
{
// Background worker for the timecode routes: drains the event queue, holds each route's
// events until their time, follows the output parameters, and publishes the routes' counters
// for the window. Each route is a TimecodeOutput of its own (Art-Net, MIDI Time Code).
class OutputBridge : public juce::Thread
{
public:
    static constexpr int maxEventsPerPass = 256;
    static constexpr int idleWaitMs = 2;          // while a block's callback is late
    static constexpr int stoppedWaitMs = 20;      // while no blocks come (no audio): sooner than a lock can follow
    static constexpr int longestIdleWaitMs = 100; // parameters and MIDI ports are looked at this often at least
    static constexpr int stopTimeoutMs = 2000;

    enum class Start
    {
        now,
        never // tests drive passes themselves through a Worker
    };

    // `settings` is called on the bridge's thread, every pass: it must be safe there.
    OutputBridge (std::function<OutputSettings()> settings, MidiOutputs& midiOutputs, Start start = Start::now);
    ~OutputBridge() override;

    void run() override;

    // Audio thread, once a block's events are in the queue: the earliest time among them (0 for
    // one due at once, infinity for none). One due before the bridge would next wake wakes it
    // now. No lock, no allocation.
    void eventsMade (double earliestDue) noexcept;

    // The thread body's own state and one pass of its loop. Only one Worker may
    // exist for a bridge at a time: it is the queue's single consumer.
    class Worker
    {
        struct Line
        {
            struct Entry
            {
                OutputEvent event;
                double sendAt = 0.0; // 0: at once
            };
            std::deque<Entry> entries;
            double lastSentAt = 0.0, previousSentAt = 0.0; // of the last two sent at their time
        };
        struct Route
        {
            explicit Route (std::unique_ptr<TimecodeOutput> o) : output (std::move (o)) {}
            std::unique_ptr<TimecodeOutput> output;
            Line line;
        };

    public:
        explicit Worker (OutputBridge& owner);
        ~Worker();

        // Reads the parameters once and hands them to each route (which opens or closes
        // itself), takes up to maxEventsPerPass events off the queue and sends those whose
        // time has come. Returns the number sent (or discarded: no route takes them).
        int runPass();
        int takenOffQueue = 0; // by the last pass

        // Seconds until the first event waiting for its time is due (never more than the
        // longest wait), or -1 when none waits.
        double secondsUntilDue() const noexcept;

        // Where a route's line is empty but its events came at a steady interval (a frame, a
        // quarter frame): when the next is likely due, if that is after `now`; else -1.
        double nextLikelyAt (double now) const noexcept;

        // The most any route moves an event earlier than its time (its lead, a negative trim);
        // 0 for none.
        double earliestShift() const noexcept;

        // Whether a route takes its events ahead of their time (and places them itself): it
        // is handed them its lead before their time.
        bool takesMtcAhead() const noexcept { return routeLead() > 0.0; }

    private:
        double routeLead() const noexcept;
        static void withdraw (Line& line, uint64_t fromSample);
        // Sends what is due from the front of a route's line; returns how many.
        static int sendDue (Route& route, double now, double longestWait, int room);

        OutputBridge& bridge;
        // Each route with its events taken off the queue and not yet due, in order: each has its
        // own line, as each has its own trim (and one that places messages itself takes them earlier).
        std::vector<Route> routes;
    };

    std::function<OutputSettings()> readSettings;
    MidiOutputs& midi;
    OutputEventQueue queue { droppedEvents };
    std::atomic<uint32_t> destinationAddress { 0x7F000001u };
    std::atomic<uint32_t> droppedEvents { 0 };
    std::atomic<uint32_t> artNetPacketsSent { 0 };
    std::atomic<uint32_t> artNetSendErrors { 0 }; // packets the system would not send
    std::atomic<int> artNetSendPort { -1 };       // the local UDP port Art-Net leaves from
    std::atomic<uint32_t> mtcMessagesSent { 0 };
    std::atomic<int32_t> openMidiPort { 0 };
    // The longest the bridge waits for an event's time: how far ahead the processor makes them.
    std::atomic<double> longestWait { 0.05 };
    // When the audio thread's next block can first have put events in the queue (its
    // callback on the block clock's line), in seconds of the steady clock; 0 while unknown.
    // With nothing to send the bridge sleeps until then instead of looking every 2 ms.
    std::atomic<double> nextEventsAt { 0.0 };
    // How long after that callback the bridge looks for its events (when the callback has most
    // likely run): those it made again after a jump may be due at once.
    std::atomic<double> pickUpDelay { 0.0005 };
    // How much earlier than its time the open MIDI route needs an event (a JACK MIDI port: a
    // period); the processor makes events that much further ahead.
    std::atomic<double> routeLeadSeconds { 0.0 };
    // The identity of the MIDI output last opened for an MTC_PORT value, so that a saved
    // choice finds its output again when the list changed. Message and bridge threads.
    struct OpenedPort
    {
        int port = 0;
        juce::String identifier, name;
    };
    OpenedPort lastOpenedPort() const;

private:
    // Starts the thread at the best priority the system grants.
    void startSending();
    // Sleeps until `wakeAt` or until the audio thread makes an event due sooner (where the system
    // can wake it: elsewhere the bridge looks after each block itself).
    void sleepUntilWokenOr (double wakeAt, double earliestShift);

    WakeSignal wake;
    // Events due before this time must wake the bridge: when it sleeps until (the first of its
    // waiting events' times, or its longest idle wait) less the most a route moves an event
    // earlier; a time past while it is awake.
    std::atomic<double> plannedWake { 0.0 };

    mutable juce::CriticalSection openedLock;
    OpenedPort opened;
};
} // namespace orvoltc
