#include "OutputBridge.h"

#include "ArtNetOutput.h"
#include "EventScheduling.h"
#include "MtcOutput.h"

#include <algorithm>

#if JUCE_LINUX
#include <pthread.h>
#endif

namespace orvoltc
{
OutputBridge::OutputBridge (std::function<OutputSettings()> settings, MidiOutputs& midiOutputs, Start start)
    : juce::Thread ("Orvo LTC Bridge outputs"), readSettings (std::move (settings)), midi (midiOutputs)
{
    if (start == Start::now)
        startSending();
}

void OutputBridge::startSending()
{
#if JUCE_LINUX || JUCE_BSD
    // The lowest real-time priority where the system grants one (root, or a user with an
    // rtprio limit, as audio users commonly have): it wakes on time however busy the
    // window or other programs are, and stays below every audio thread. It only ever
    // sleeps, sends and sleeps again, so it can't starve anything.
    juce::Thread::RealtimeOptions lowest;
    lowest.priority = 0;
    if (startRealtimeThread (lowest))
        return;
#endif
    // Elsewhere, or where real-time is refused: above the message thread, so a busy window
    // does not delay a send (the framework applies it on Windows and macOS).
    startThread (Priority::high);
}

OutputBridge::~OutputBridge()
{
    signalThreadShouldExit();
    wake.signal();
    notify();
    stopThread (stopTimeoutMs);
}

namespace
{
constexpr double finalSleepSeconds = 0.002;
}

void OutputBridge::run()
{
#if JUCE_LINUX
    // The system keeps 15 characters of a thread's name and the framework sets none longer:
    // a short one, so that top, ps and the CPU figures show which thread this is.
    pthread_setname_np (pthread_self(), "Orvo LTC Bridge");
#endif
    Worker worker (*this);

    while (!threadShouldExit())
    {
        worker.runPass();
        if (worker.takenOffQueue >= maxEventsPerPass)
            continue; // more may be waiting: no sleep between full passes
        const double now = steadySeconds();
        const double untilDue = worker.secondsUntilDue();
        if (wake.available())
        {
            // Until the first waiting event's time, or the time the next event of a steady stream
            // is likely due (made by then: events are made ahead), or the longest idle wait; an
            // event the audio thread makes due sooner wakes it.
            double wakeAt = now + longestIdleWaitMs / 1000.0;
            if (untilDue >= 0.0)
                wakeAt = std::min (wakeAt, now + untilDue);
            if (const double likely = worker.nextLikelyAt (now); likely > 0.0)
                wakeAt = std::min (wakeAt, likely);
            sleepUntilWokenOr (wakeAt, worker.earliestShift());
            continue;
        }
        const double blockAt = nextEventsAt.load (std::memory_order_relaxed);
        double wakeAt = now + longestIdleWaitMs / 1000.0;
        bool onTime = true; // false: only looking again, when a little late does no harm

        if (untilDue >= 0.0)
            wakeAt = std::min (wakeAt, now + untilDue); // the first waiting event's time
        // And the next block's events: those made again after a jump may be due at once. While
        // that time has passed, its callback is late (look again soon) or no blocks come (no audio).
        const double lookAt = blockAt + pickUpDelay.load (std::memory_order_relaxed);
        if (lookAt > now)
            wakeAt = std::min (wakeAt, lookAt);
        else if (now - blockAt < longestWait.load())
            wakeAt = std::min (wakeAt, now + idleWaitMs / 1000.0);
        else if (untilDue < 0.0 || untilDue > stoppedWaitMs / 1000.0)
        {
            wakeAt = std::min (wakeAt, now + stoppedWaitMs / 1000.0);
            onTime = untilDue >= 0.0 && now + untilDue <= wakeAt;
        }

        // A machine wakes a thread from a long sleep later than from a short one (a virtual one
        // by milliseconds): the last two milliseconds are slept apart.
        if (onTime && wakeAt - now > finalSleepSeconds)
            sleepUntilSteady (wakeAt - finalSleepSeconds);
        sleepUntilSteady (wakeAt);
    }
}

void OutputBridge::sleepUntilWokenOr (double wakeAt, double earliestShift)
{
    // The time is published before the queue is looked at once more, and the audio thread looks
    // at the time after it has queued its events: one of the two sees the other.
    // A machine wakes a thread from a long sleep later than from a short one (a virtual one by
    // milliseconds): the last two milliseconds are slept apart, after a look at the queue.
    const bool far = wakeAt - steadySeconds() > finalSleepSeconds;
    const double until = far ? wakeAt - finalSleepSeconds : wakeAt;
    // In the events' own times: a route leaves an event its shift after it.
    plannedWake.store (until - earliestShift);
    std::atomic_thread_fence (std::memory_order_seq_cst);
    if (queue.waiting() == 0)
        wake.waitUntil (until);
    plannedWake.store (0.0);
}

void OutputBridge::eventsMade (double earliestDue) noexcept
{
    if (!wake.available())
        return;
    std::atomic_thread_fence (std::memory_order_seq_cst);
    if (earliestDue < plannedWake.load (std::memory_order_relaxed))
        wake.signal();
}

OutputBridge::OpenedPort OutputBridge::lastOpenedPort() const
{
    const juce::ScopedLock lock (openedLock);
    return opened;
}

OutputBridge::Worker::Worker (OutputBridge& owner) : bridge (owner)
{
    // A new route is a unit of its own, added here; the order is the order each pass sends in.
    routes.emplace_back (std::make_unique<ArtNetOutput> (
        ArtNetOutput::Counters { bridge.destinationAddress, bridge.artNetPacketsSent, bridge.artNetSendErrors, bridge.artNetSendPort }));
    const auto opened = [&b = bridge] (int port, const juce::MidiDeviceInfo& device)
    {
        const juce::ScopedLock lock (b.openedLock);
        b.opened = { port, device.identifier, device.name };
    };
    routes.emplace_back (std::make_unique<MtcOutput> (
        MtcOutput::Shared { bridge.midi, bridge.openMidiPort, bridge.mtcMessagesSent, bridge.droppedEvents, opened }));
}

OutputBridge::Worker::~Worker() = default;

double OutputBridge::Worker::routeLead() const noexcept
{
    double lead = 0.0;
    for (const auto& route : routes)
        lead = std::max (lead, route.output->leadSeconds());
    return lead;
}

int OutputBridge::Worker::runPass()
{
    const auto settings = bridge.readSettings();
    const double now = steadySeconds();
    for (auto& route : routes)
        route.output->follow (settings, now);

    const double lead = routeLead();
    bridge.routeLeadSeconds.store (lead, std::memory_order_relaxed);
    const double longestWait = bridge.longestWait.load() + lead;

    // New events into their route's line, each at its time plus the route's trim; a withdrawal
    // takes out what was made ahead from its time on.
    OutputEvent event;
    int taken = 0, discarded = 0;
    for (; taken < maxEventsPerPass && bridge.queue.pop (event); ++taken)
    {
        if (event.kind == static_cast<uint8_t> (OutputEventKind::Withdraw))
        {
            for (auto& route : routes)
            {
                withdraw (route.line, event.sample);
                route.output->withdraw (event.sample);
            }
            continue;
        }
        const auto route = std::find_if (routes.begin(), routes.end(), [&] (const Route& r) { return r.output->takes (event); });
        if (route == routes.end())
        {
            ++discarded;
            continue;
        }
        const double sendAt = event.due > 0.0 ? event.due + route->output->sendShiftSeconds() : 0.0;
        route->line.entries.push_back ({ event, sendAt });
    }

    takenOffQueue = taken;
    int sent = discarded;
    for (auto& route : routes)
        sent += sendDue (route, now, longestWait, maxEventsPerPass);
    return sent;
}

int OutputBridge::Worker::sendDue (Route& route, double now, double longestWait, int room)
{
    auto& line = route.line;
    int sent = 0;
    while (sent < room && !line.entries.empty())
    {
        const auto entry = line.entries.front();
        if (entry.sendAt > 0.0 && !isDue (entry.sendAt, now, line.lastSentAt, longestWait))
            break;
        if (entry.sendAt > 0.0)
        {
            line.previousSentAt = line.lastSentAt;
            line.lastSentAt = entry.sendAt;
        }
        line.entries.pop_front();
        ++sent;
        route.output->send (entry.event);
    }
    return sent;
}

void OutputBridge::Worker::withdraw (Line& line, uint64_t fromSample)
{
    // Only events with a time were made ahead; those at once stay.
    std::erase_if (line.entries, [fromSample] (const Line::Entry& e) { return e.event.due > 0.0 && e.event.sample >= fromSample; });
}

double OutputBridge::Worker::earliestShift() const noexcept
{
    double shift = 0.0;
    for (const auto& route : routes)
        shift = std::min (shift, route.output->sendShiftSeconds());
    return shift;
}

double OutputBridge::Worker::nextLikelyAt (double now) const noexcept
{
    double first = -1.0;
    for (const auto& route : routes)
    {
        const auto& line = route.line;
        if (!line.entries.empty() || line.previousSentAt <= 0.0)
            continue;
        const double interval = line.lastSentAt - line.previousSentAt;
        const double likely = line.lastSentAt + interval;
        if (interval > 0.0 && interval <= longestIdleWaitMs / 1000.0 && likely > now)
            first = first < 0.0 ? likely : std::min (first, likely);
    }
    return first;
}

double OutputBridge::Worker::secondsUntilDue() const noexcept
{
    double first = -1.0;
    for (const auto& route : routes)
        if (!route.line.entries.empty())
        {
            const double at = route.line.entries.front().sendAt;
            first = first < 0.0 ? at : std::min (first, at);
        }
    if (first < 0.0)
        return -1.0;
    return std::clamp (first - steadySeconds(), 0.0, bridge.longestWait.load() + bridge.routeLeadSeconds.load());
}
} // namespace orvoltc
