/*
 * Opens one MIDI source at a time and turns its messages into frame starts on the queue. `open`
 * picks a named device, or for an empty name a JACK port and failing that a virtual input. The
 * port chosen puts each message's arrival on the steady clock and hands it to its own `Reading`,
 * which assembles the frames and counts the outcome. Destroying the port ends delivery, so `close`
 * has only to drop it.
 */
#include "MtcInput.h"

#include "../bridge/EventScheduling.h"
#include "../mtc/MtcAssembler.h"

#if JUCE_LINUX
#include "../bridge/JackApi.h"
#endif

namespace orvoinputs
{
namespace
{
// Messages into frame starts, on whichever one thread a port delivers them on.
struct Reading
{
    Reading (FrameStartQueue& q, MtcInput::Counts& c) : queue (q), counts (c) {}

    void take (const uint8_t* bytes, int size, double time) noexcept
    {
        // The assembler carries unfinished sets from one call to the next, so messages must come
        // in their order of arrival.
        switch (assembler.take (bytes, size, time))
        {
            case MtcAssembler::Result::frameStart:
                // Counted whether or not the queue has room, so a dropped frame start is in both
                // counters.
                counts.frameStarts.fetch_add (1, std::memory_order_relaxed);
                if (!queue.push (assembler.frameStart()))
                    counts.dropped.fetch_add (1, std::memory_order_relaxed);
                break;
            case MtcAssembler::Result::broken:
                counts.broken.fetch_add (1, std::memory_order_relaxed);
                break;
            case MtcAssembler::Result::none:
            case MtcAssembler::Result::ignored:
                break;
        }
    }

    FrameStartQueue& queue;
    MtcInput::Counts& counts;
    // Made anew with each port, so half a set from the last source never joins the next one's.
    MtcAssembler assembler;
};

// A system MIDI input, or the virtual one this program makes, through the framework.
class SystemPort final : public MtcInput::Port, private juce::MidiInputCallback
{
public:
    SystemPort (FrameStartQueue& q, MtcInput::Counts& c) : reading (q, c) {}

    bool openDevice (const juce::String& identifier, const juce::String& name)
    {
        input = juce::MidiInput::openDevice (identifier, this);
        text = "MIDI input '" + name + "'";
        return start();
    }

    bool openVirtual()
    {
#if JUCE_LINUX || JUCE_MAC
        // On other systems `input` stays null, and `start` then reports the failure.
        input = juce::MidiInput::createNewDevice (MtcInput::ownPortName, this);
#endif
        text = "virtual MIDI input '" + juce::String (MtcInput::ownPortName) + "'";
        return start();
    }

    ~SystemPort() override
    {
        // Delivery stops before the members the callback uses are destroyed.
        if (input != nullptr)
            input->stop();
    }

    juce::String description() const override { return text; }

private:
    bool start()
    {
        if (input == nullptr)
            return false;
        input->start();
        return true;
    }

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        // The framework stamps each message on its own millisecond counter when it read it.
        const double counterNow = juce::Time::getMillisecondCounterHiRes() * 0.001;
        // The message's age on the framework's counter, taken off the steady clock: read at 12.340
        // s and handled at 12.345 s it is 5 ms old, so a steady time of 100.000 becomes 99.995.
        const double time = steadySeconds() - (counterNow - message.getTimeStamp());
        reading.take (message.getRawData(), message.getRawDataSize(), time);
    }

    // Declared before `input` so that it outlives the device that calls into it.
    Reading reading;
    std::unique_ptr<juce::MidiInput> input;
    juce::String text;
};

#if JUCE_LINUX
// The monitor's own JACK MIDI input: each message timed by its sample in the cycle, on the
// cycle's samples fitted to a line through the callbacks' times, as the processor fits its own.
class JackPort final : public MtcInput::Port
{
public:
    JackPort (jack_client_t* c, FrameStartQueue& q, MtcInput::Counts& counts)
        : api (orvoltc::JackApi::get()), client (c), reading (q, counts)
    {
        // JACK wants callbacks set before activation, and `process` may run as soon as `activate`
        // is called, so the port comes first. If it cannot be registered the client is never
        // activated, and `process` never meets a null port.
        port = api.portRegister (client, "mtc_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        api.setProcessCallback (client, processCallback, this);
        api.onShutdown (client, shutdownCallback, this);
        active = port != nullptr && api.activate (client) == 0;
    }

    ~JackPort() override
    {
        // A client whose server has gone is not deactivated, but it is still closed. This object
        // owns the client from construction, so a port found unusable closes it too.
        if (active && !serverGone.load())
            api.deactivate (client);
        api.clientClose (client);
    }

    bool usable() const noexcept { return active; }
    juce::String description() const override { return "JACK " + juce::String (MtcInput::ownPortName) + ":mtc_in"; }

private:
    // The JACK thread: no lock, no allocation.
    int process (jack_nframes_t frames) noexcept
    {
        // `sampleRate` starts at 0, so the first cycle resets the clock before it is used; a later
        // change of rate starts the fit again.
        if (const auto rate = (double) api.getSampleRate (client); rate != sampleRate)
        {
            sampleRate = rate;
            clock.reset (rate);
        }
        // The cycle's start as the server has it (the same for every client of the cycle, where
        // this client's own call comes later by the clients run before it), on the steady clock.
        double start = clock.startBlock (steadySeconds(), (int) frames);
        jack_nframes_t cycleFrames = 0;
        jack_time_t cycleMicros = 0, nextMicros = 0;
        float periodMicros = 0.0f;
        // Zero means success; otherwise the fitted start from `clock` stands. The fit is fed every
        // cycle either way, and its `secondsPerSample` places the events below.
        if (api.getCycleTimes (client, &cycleFrames, &cycleMicros, &nextMicros, &periodMicros) == 0)
        {
            // Both clocks are read together to get the offset between them. With the server at
            // 5.0003 s and the steady clock at 80.0003 s, a cycle begun at server time 5.0 began
            // at 80.0.
            const double serverNow = (double) api.getTime() * 1.0e-6, now = steadySeconds();
            start = (double) cycleMicros * 1.0e-6 + (now - serverNow);
        }
        // The buffer belongs to this cycle only, so it is fetched again in each one.
        void* buffer = api.portGetBuffer (port, frames);
        const auto count = api.midiGetEventCount (buffer);
        for (uint32_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event {};
            // `event.time` counts samples from the cycle's start: 48 at 48 kHz is about 1 ms after
            // it.
            if (api.midiEventGet (&event, buffer, i) == 0)
                reading.take (event.buffer, (int) event.size, start + event.time * clock.secondsPerSample);
        }
        return 0;
    }

    static int processCallback (jack_nframes_t frames, void* self) { return static_cast<JackPort*> (self)->process (frames); }
    // Only sets a flag, since it comes from JACK's side while the message thread may be using the
    // port; the destructor reads it.
    static void shutdownCallback (void* self) { static_cast<JackPort*> (self)->serverGone.store (true); }

    orvoltc::JackApi& api;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool active = false;
    std::atomic<bool> serverGone { false };
    BlockClock clock;
    double sampleRate = 0.0;
    Reading reading;
};
#endif
} // namespace

MtcInput::MtcInput (FrameStartQueue& q) : queue (q) {}

MtcInput::~MtcInput() { close(); }

void MtcInput::close() { opened.reset(); }

juce::String MtcInput::description() const { return opened != nullptr ? opened->description() : juce::String(); }

juce::StringArray MtcInput::availableNames()
{
    juce::StringArray names;
    for (const auto& d : juce::MidiInput::getAvailableDevices())
        names.add (d.name);
    return names;
}

juce::String MtcInput::open (const juce::String& name)
{
    // The old port stops before a new one starts, so two never push into the queue at once. The
    // counters are not cleared and run on from port to port.
    close();
    if (name.isEmpty())
    {
#if JUCE_LINUX
        if (auto* client = orvoltc::connectJackClient (ownPortName))
        {
            // An unusable port is destroyed at the end of this block, which closes its JACK client
            // before the virtual input is tried.
            auto port = std::make_unique<JackPort> (client, queue, counts);
            if (port->usable())
            {
                opened = std::move (port);
                return {};
            }
        }
#endif
        auto port = std::make_unique<SystemPort> (queue, counts);
        if (port->openVirtual())
        {
            opened = std::move (port);
            return {};
        }
        return "MTC in: no MIDI input named; this system makes no virtual one and no JACK server runs";
    }

    // The first match is final: if it does not open, no later device of the same name is tried. An
    // identifier tells such devices apart.
    for (const auto& d : juce::MidiInput::getAvailableDevices())
        if (d.name == name || d.identifier == name)
        {
            auto port = std::make_unique<SystemPort> (queue, counts);
            if (!port->openDevice (d.identifier, d.name))
                return "MTC in: cannot open MIDI input '" + name + "'";
            opened = std::move (port);
            return {};
        }
    return "MTC in: no MIDI input '" + name + "' (see --list-devices)";
}
} // namespace orvoinputs
