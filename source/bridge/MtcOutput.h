#pragma once

#include "MidiOutputs.h"
#include "TimecodeOutput.h"

#include <atomic>
#include <functional>
#include <memory>

namespace orvoltc
{
// MIDI Time Code on the MIDI output chosen (a system port, the app's JACK MIDI port or its
// virtual output): opened when chosen, closed when switched off, tried again now and then
// after it went away.
class MtcOutput final : public TimecodeOutput
{
public:
    struct Shared
    {
        MidiOutputs& midi;
        std::atomic<int32_t>& openPort; // the output's number while open, else 0
        std::atomic<uint32_t>& messagesSent;
        std::atomic<uint32_t>& dropped;
        std::function<void (int port, const juce::MidiDeviceInfo& device)> opened;
    };

    explicit MtcOutput (Shared shared);
    ~MtcOutput() override;

    void follow (const OutputSettings& settings, double now) override;
    bool takes (const OutputEvent& event) const noexcept override;
    double leadSeconds() const noexcept override { return midiOutput != nullptr ? midiOutput->leadSeconds() : 0.0; }
    double sendShiftSeconds() const noexcept override { return (settings.mtcTrimMs - leadSeconds() * 1000.0) / 1000.0; }
    void send (const OutputEvent& event) override;
    void withdraw (uint64_t fromSample) noexcept override;

private:
    void setUp (int port, bool enabled);
    void sendMidi (const juce::MidiMessage& message, const OutputEvent& event, const juce::MidiMessage* fullFrameHere = nullptr);

    Shared shared;
    OutputSettings settings;
    std::unique_ptr<MidiOutputPort> midiOutput;
    int lastPort = 0;
    bool lastEnabled = false;
    double reopenAt = 0.0; // when a route that went away is tried again
};
} // namespace orvoltc
