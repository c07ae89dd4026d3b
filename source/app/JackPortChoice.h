#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// A port of a running JACK server as the server lists it ("client:port"), in its order.
struct JackPort
{
    juce::String name;
    bool output = false; // the server's side: an output port is one we can listen to
    bool audio = true;
    bool physical = false;

    juce::String client() const { return name.upToFirstOccurrenceOf (":", false, false); }
    juce::String shortName() const { return name.fromFirstOccurrenceOf (":", false, false); }
};

// Which client to connect to and which of its ports, counted the way the framework counts
// a JACK device's channels: every port of that client on that side, in the server's order.
struct JackPortChoice
{
    juce::String client;
    juce::BigInteger channels;

    bool isEmpty() const noexcept { return client.isEmpty(); }
};

namespace jackchoice
{
// Under PipeWire a sound card's sink and source appear as one JACK client, the sink's
// monitor ports (what the speakers play) first; they are never an input.
inline bool isMonitor (const JackPort& port) { return port.shortName().startsWithIgnoreCase ("monitor"); }
inline bool notMonitor (const JackPort& port) { return !isMonitor (port); }
inline bool physicalNotMonitor (const JackPort& port) { return port.physical && !isMonitor (port); }
inline bool captureNotMonitor (const JackPort& port) { return port.shortName().startsWithIgnoreCase ("capture") && !isMonitor (port); }
inline bool physical (const JackPort& port) { return port.physical; }

inline JackPortChoice channelsOf (const std::vector<JackPort>& ports, const juce::String& client, bool output, int most,
                                  bool (*wanted) (const JackPort&))
{
    JackPortChoice choice;
    int index = 0;
    for (const auto& port : ports)
    {
        if (port.output != output || port.client() != client)
            continue;
        if (port.audio && wanted (port) && choice.channels.countNumberOfSetBits() < most)
            choice.channels.setBit (index);
        ++index;
    }
    if (!choice.channels.isZero())
        choice.client = client;
    return choice;
}

// The first client (in the server's order) whose ports pass the test, with up to `most` of them.
inline JackPortChoice firstClientWith (const std::vector<JackPort>& ports, bool output, int most, bool (*wanted) (const JackPort&))
{
    for (const auto& port : ports)
        if (port.output == output && port.audio && wanted (port))
            return channelsOf (ports, port.client(), output, most, wanted);
    return {};
}
} // namespace jackchoice

// What a first run listens to: a capture source, never a monitor. The server's own name for
// its default device ("system", as jackd and PipeWire's default-as-system name it) first, then
// the first client with physical capture ports, then a source's capture ports (a virtual
// source's are not physical). Nothing where there is no capture source. Up to `most` ports.
inline JackPortChoice chooseJackCapture (const std::vector<JackPort>& ports, int most = 2)
{
    using namespace jackchoice;
    if (auto system = channelsOf (ports, "system", true, most, physicalNotMonitor); !system.isEmpty())
        return system;
    if (auto first = firstClientWith (ports, true, most, physicalNotMonitor); !first.isEmpty())
        return first;
    return firstClientWith (ports, true, most, captureNotMonitor);
}

// The capture ports of a client the user named.
inline JackPortChoice chooseJackCaptureOf (const std::vector<JackPort>& ports, const juce::String& client, int most = 2)
{
    using namespace jackchoice;
    if (auto found = channelsOf (ports, client, true, most, physicalNotMonitor); !found.isEmpty())
        return found;
    return channelsOf (ports, client, true, most, notMonitor);
}

// Where the audio output goes: the physical playback ports ("system" first).
inline JackPortChoice chooseJackPlayback (const std::vector<JackPort>& ports, int most = 2)
{
    using namespace jackchoice;
    if (auto system = channelsOf (ports, "system", false, most, physical); !system.isEmpty())
        return system;
    return firstClientWith (ports, false, most, physical);
}

// The ports of the server we run on; empty where no server runs or JACK is not there.
std::vector<JackPort> listJackPorts();
