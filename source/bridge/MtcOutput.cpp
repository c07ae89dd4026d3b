#include "MtcOutput.h"

#include "MtcMessages.h"

namespace orvoltc
{
MtcOutput::MtcOutput (Shared s) : shared (std::move (s)) {}

MtcOutput::~MtcOutput()
{
    midiOutput.reset();
    shared.openPort.store (0);
}

void MtcOutput::follow (const OutputSettings& s, double now)
{
    settings = s;
    const int port = settings.mtcPort;
    const bool enabled = settings.mtcEnabled;

    if (port != lastPort || enabled != lastEnabled)
    {
        setUp (port, enabled);
    }
    else if (midiOutput != nullptr && !midiOutput->isOpen())
    {
        // The route went away (its server stopped): closed, and tried again now and then.
        midiOutput.reset();
        shared.openPort.store (0);
        reopenAt = now + 1.0;
    }
    else if (midiOutput == nullptr && reopenAt > 0.0 && now >= reopenAt)
    {
        setUp (port, enabled);
        reopenAt = midiOutput == nullptr ? now + 1.0 : 0.0;
    }

    if (midiOutput != nullptr)
    {
        midiOutput->setShiftSeconds (settings.mtcTrimMs / 1000.0);
        if (const auto lost = midiOutput->takeUndelivered(); lost > 0)
            shared.dropped.fetch_add (lost);
    }
}

bool MtcOutput::takes (const OutputEvent& event) const noexcept
{
    return event.kind == static_cast<uint8_t> (OutputEventKind::MtcQuarterFrame) ||
           event.kind == static_cast<uint8_t> (OutputEventKind::MtcFullFrame);
}

void MtcOutput::withdraw (uint64_t fromSample) noexcept
{
    if (midiOutput != nullptr)
        midiOutput->withdraw (fromSample);
}

void MtcOutput::send (const OutputEvent& event)
{
    if (!settings.mtcEnabled || midiOutput == nullptr)
        return;

    if (event.kind == static_cast<uint8_t> (OutputEventKind::MtcFullFrame))
    {
        const auto bytes = makeMtcFullFrame (offsetTimecode (event.timecode, event.rate, settings.mtcOffset), event.rate);
        sendMidi (juce::MidiMessage (bytes.data(), (int) bytes.size(), 0.0), event);
        return;
    }

    // Without an offset exactly what the signal path made; with one, the set's time moved.
    const auto bytes = settings.mtcOffset == 0 ? makeMtcQuarterFrame (event.piece, event.nibble)
                                               : makeMtcQuarterFrame (event.piece, event.timecode, event.rate, settings.mtcOffset);
    const juce::MidiMessage message (bytes.data(), (int) bytes.size(), 0.0);
    if (event.piece == 4 && leadSeconds() > 0.0)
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

void MtcOutput::setUp (int port, bool enabled)
{
    midiOutput.reset();
    lastPort = port;
    lastEnabled = enabled;
    reopenAt = 0.0;

    if (enabled && port > 0)
    {
        const auto devices = shared.midi.getAvailableDevices();
        if (port <= devices.size())
        {
            const auto& device = devices.getReference (port - 1);
            midiOutput = shared.midi.openDevice (device.identifier);
            if (midiOutput != nullptr && shared.opened)
                shared.opened (port, device);
        }
    }

    shared.openPort.store (midiOutput != nullptr ? port : 0);
}

void MtcOutput::sendMidi (const juce::MidiMessage& message, const OutputEvent& event, const juce::MidiMessage* fullFrameHere)
{
    if (midiOutput->leadSeconds() > 0.0)
    {
        // Counted as sent once handed over; one the route has no room for counts as dropped.
        if (!midiOutput->sendAt (message, event.due, event.sample, fullFrameHere))
        {
            shared.dropped.fetch_add (1);
            return;
        }
    }
    else
    {
        midiOutput->sendMessageNow (message);
    }
    shared.messagesSent.fetch_add (1);
}
} // namespace orvoltc
