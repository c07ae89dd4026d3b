#pragma once

#include "../timeline/FrameStart.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace orvoinputs
{
// MIDI Time Code in, read into frame starts for the audio thread: from a system MIDI input (by
// its name or identifier), or from the monitor's own port: its JACK MIDI input
// ("Orvo LTC Monitor MTC in:mtc_in", each message at its sample) where a JACK server runs,
// otherwise a virtual input other programs can send to, where the system makes them. Each
// message is timed by its JACK frame or by the MIDI system's own stamp, never by when a thread
// got round to it. Opened and closed on the message thread.
class MtcInput
{
public:
    explicit MtcInput (FrameStartQueue& queue);
    ~MtcInput();

    // What to open: "" is the monitor's own port. Returns "" or why it cannot be had.
    juce::String open (const juce::String& name);
    void close();
    bool isOpen() const noexcept { return opened != nullptr; }

    // What is open ("JACK Orvo LTC Monitor MTC in:mtc_in", "MIDI input 'USB MIDI'").
    juce::String description() const;

    // The MIDI inputs the system has, by name (what `open` takes).
    static juce::StringArray availableNames();

    static constexpr const char* ownPortName = "Orvo LTC Monitor MTC in";

    struct Counts
    {
        std::atomic<uint32_t> frameStarts { 0 }; // frames read from whole sets or full frames
        std::atomic<uint32_t> broken { 0 };      // sets broken, full frames naming no frame
        std::atomic<uint32_t> dropped { 0 };     // frame starts the audio thread had no room for
    };
    Counts counts;

    // One port's messages: each read by one thread, in order.
    class Port
    {
    public:
        virtual ~Port() = default;
        virtual juce::String description() const = 0;
    };

private:
    FrameStartQueue& queue;
    std::unique_ptr<Port> opened;
};
} // namespace orvoinputs
