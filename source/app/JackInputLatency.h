#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// The capture latency JACK gives the app's own listening inputs, as a range over them and what
// feeds them: an input fed by sources of different latency (a card's capture beside a JACK
// client's output) has ends that differ, and the outputs follow the larger. Read through a
// client of its own with no ports, opened once while the device is JACK; message thread only.
class JackInputLatency
{
public:
    struct Range
    {
        int lowest = 0, highest = 0; // samples
    };

    JackInputLatency();
    ~JackInputLatency();

    // Over the ports in_N (N = an active channel's index + 1) of the app's JACK client; nothing
    // where no JACK server runs or the ports cannot be told.
    std::optional<Range> rangeOf (const juce::BigInteger& activeInputs);
    // The device is not JACK (or stopped): the client goes.
    void close();

private:
    struct Library;
    std::unique_ptr<Library> jack;
};
