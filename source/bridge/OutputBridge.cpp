#include "OutputBridge.h"

#include "ArtNetPacket.h"
#include "EventScheduling.h"
#include "Ipv4Text.h"
#include "MtcMessages.h"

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

OutputBridge::OpenedPort OutputBridge::lastOpenedPort() const
{
    const juce::ScopedLock lock (openedLock);
    return opened;
}

// Broadcasting allowed: Art-Net installations commonly send to a network's broadcast
// address (2.255.255.255, 10.255.255.255, x.x.x.255) so that every console receives it.
OutputBridge::Worker::Worker (OutputBridge& owner) : bridge (owner), socket (std::make_unique<juce::DatagramSocket> (true)) {}

OutputBridge::Worker::~Worker()
{
    midiOutput.reset();
    bridge.openMidiPort.store (0);
    socket.reset();
}

int OutputBridge::Worker::runPass()
{
    settings = bridge.readSettings();
    const bool artEnabled = settings.artNetEnabled;
    const bool mtcEnabled = settings.mtcEnabled;
    const int port = settings.mtcPort;
    const double now = steadySeconds();

    if (port != lastMtcPort || mtcEnabled != lastMtcEnabled)
    {
        setUpMidiOutput (port, mtcEnabled);
    }
    else if (midiOutput != nullptr && !midiOutput->isOpen())
    {
        // The route went away (its server stopped): closed, and tried again now and then.
        midiOutput.reset();
        bridge.openMidiPort.store (0);
        reopenAt = now + 1.0;
    }
    else if (midiOutput == nullptr && reopenAt > 0.0 && now >= reopenAt)
    {
        setUpMidiOutput (port, mtcEnabled);
        reopenAt = midiOutput == nullptr ? now + 1.0 : 0.0;
    }

    if (midiOutput != nullptr)
        midiOutput->setShiftSeconds (settings.mtcTrimMs / 1000.0);
    if (midiOutput != nullptr)
        if (const auto lost = midiOutput->takeUndelivered(); lost > 0)
            bridge.droppedEvents.fetch_add (lost);

    const bool ahead = takesMtcAhead();
    const double lead = ahead ? midiOutput->leadSeconds() : 0.0;
    bridge.routeLeadSeconds.store (lead, std::memory_order_relaxed);
    const double longestWait = bridge.longestWait.load() + lead;

    // New events into their route's line, each at its time plus the route's trim; a withdrawal
    // takes out what was made ahead from its time on.
    OutputEvent event;
    int taken = 0;
    for (; taken < maxEventsPerPass && bridge.queue.pop (event); ++taken)
    {
        if (event.kind == static_cast<uint8_t> (OutputEventKind::Withdraw))
        {
            withdraw (artNetLine, event.sample);
            withdraw (mtcLine, event.sample);
            if (midiOutput != nullptr)
                midiOutput->withdraw (event.sample);
            continue;
        }
        const bool mtc = isMtc (event);
        double sendAt = 0.0;
        if (event.due > 0.0)
            sendAt = event.due + (mtc ? settings.mtcTrimMs - lead * 1000.0 : settings.artNetTrimMs) / 1000.0;
        (mtc ? mtcLine : artNetLine).entries.push_back ({ event, sendAt });
    }

    takenOffQueue = taken;
    const int artNetSent = sendDue (artNetLine, now, longestWait, maxEventsPerPass, artEnabled, mtcEnabled);
    return artNetSent + sendDue (mtcLine, now, longestWait, maxEventsPerPass, artEnabled, mtcEnabled);
}

int OutputBridge::Worker::sendDue (Line& line, double now, double longestWait, int room, bool artEnabled, bool mtcEnabled)
{
    int sent = 0;
    while (sent < room && !line.entries.empty())
    {
        const auto entry = line.entries.front();
        if (entry.sendAt > 0.0 && !isDue (entry.sendAt, now, line.lastSentAt, longestWait))
            break;
        if (entry.sendAt > 0.0)
            line.lastSentAt = entry.sendAt;
        line.entries.pop_front();
        ++sent;
        send (entry.event, artEnabled, mtcEnabled);
    }
    return sent;
}

void OutputBridge::Worker::withdraw (Line& line, uint64_t fromSample)
{
    // Only events with a time were made ahead; those at once stay.
    std::erase_if (line.entries, [fromSample] (const Line::Entry& e) { return e.event.due > 0.0 && e.event.sample >= fromSample; });
}

bool OutputBridge::Worker::isMtc (const OutputEvent& event) noexcept
{
    return event.kind == static_cast<uint8_t> (OutputEventKind::MtcQuarterFrame) ||
           event.kind == static_cast<uint8_t> (OutputEventKind::MtcFullFrame);
}

void OutputBridge::Worker::send (const OutputEvent& event, bool artEnabled, bool mtcEnabled)
{
    switch (event.kind)
    {
        case static_cast<uint8_t> (OutputEventKind::ArtNetTimecode):
            if (artEnabled)
                sendArtNet (offsetTimecode (event.timecode, event.rate, settings.artNetOffset), event.rate);
            break;

        case static_cast<uint8_t> (OutputEventKind::MtcQuarterFrame):
            if (mtcEnabled && midiOutput != nullptr)
            {
                // Without an offset exactly what the signal path made; with one, the set's time moved.
                const auto bytes = settings.mtcOffset == 0
                                       ? makeMtcQuarterFrame (event.piece, event.nibble)
                                       : makeMtcQuarterFrame (event.piece, event.timecode, event.rate, settings.mtcOffset);
                const juce::MidiMessage message (bytes.data(), (int) bytes.size(), 0.0);
                if (event.piece == 4 && takesMtcAhead())
                {
                    // Piece 4 begins the frame before a new set: where a route that places messages
                    // itself must start afresh (a lost JACK cycle), the full frame of that frame.
                    const auto full = makeMtcFullFrame (offsetTimecode (event.timecode, event.rate, settings.mtcOffset), event.rate);
                    const juce::MidiMessage fullFrame (full.data(), (int) full.size(), 0.0);
                    sendMidi (message, event, &fullFrame);
                }
                else
                {
                    sendMidi (message, event);
                }
            }
            break;

        case static_cast<uint8_t> (OutputEventKind::MtcFullFrame):
            if (mtcEnabled && midiOutput != nullptr)
            {
                const auto bytes = makeMtcFullFrame (offsetTimecode (event.timecode, event.rate, settings.mtcOffset), event.rate);
                sendMidi (juce::MidiMessage (bytes.data(), (int) bytes.size(), 0.0), event);
            }
            break;

        default:
            break;
    }
}

double OutputBridge::Worker::secondsUntilDue() const noexcept
{
    double first = -1.0;
    for (const auto* line : { &artNetLine, &mtcLine })
        if (!line->entries.empty())
        {
            const double at = line->entries.front().sendAt;
            first = first < 0.0 ? at : std::min (first, at);
        }
    if (first < 0.0)
        return -1.0;
    return std::clamp (first - steadySeconds(), 0.0, bridge.longestWait.load() + bridge.routeLeadSeconds.load());
}

void OutputBridge::Worker::setUpMidiOutput (int port, bool enabled)
{
    midiOutput.reset();
    lastMtcPort = port;
    lastMtcEnabled = enabled;
    reopenAt = 0.0;

    if (enabled && port > 0)
    {
        const auto devices = bridge.midi.getAvailableDevices();
        if (port <= devices.size())
        {
            const auto& device = devices.getReference (port - 1);
            midiOutput = bridge.midi.openDevice (device.identifier);
            if (midiOutput != nullptr)
            {
                const juce::ScopedLock lock (bridge.openedLock);
                bridge.opened = { port, device.identifier, device.name };
            }
        }
    }

    bridge.openMidiPort.store (midiOutput != nullptr ? port : 0);
}

void OutputBridge::Worker::sendArtNet (const Timecode& t, FrameRate rate)
{
    const auto packet = makeArtTimecodePacket (t, rate);
    const auto host = ipv4ToText (bridge.destinationAddress.load());
    const int port = settings.artNetPort;

    if (socket->getRawSocketHandle() < 0)
    {
        bridge.artNetSendErrors.fetch_add (1);
        return;
    }

    if (socket->write (host, port, packet.data(), (int) packet.size()) == artTimecodePacketSize)
        bridge.artNetPacketsSent.fetch_add (1);
    else
        bridge.artNetSendErrors.fetch_add (1);
}

void OutputBridge::Worker::sendMidi (const juce::MidiMessage& message, const OutputEvent& event, const juce::MidiMessage* fullFrameHere)
{
    if (midiOutput->leadSeconds() > 0.0)
    {
        // Counted as sent once handed over; one the route has no room for counts as dropped.
        if (!midiOutput->sendAt (message, event.due, event.sample, fullFrameHere))
        {
            bridge.droppedEvents.fetch_add (1);
            return;
        }
    }
    else
    {
        midiOutput->sendMessageNow (message);
    }
    bridge.mtcMessagesSent.fetch_add (1);
}
} // namespace orvoltc
