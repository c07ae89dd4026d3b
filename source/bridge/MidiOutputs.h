#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace orvoltc
{
// An open MIDI output; messages reach the port in call order.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

// Where the bridge and the editor list and open MIDI outputs. The product uses
// the system's devices; tests put a recording stand-in here.
class MidiOutputs
{
public:
    virtual ~MidiOutputs() = default;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) = 0;
};

// The framework's MIDI outputs; lives for the whole program.
MidiOutputs& systemMidiOutputs();
} // namespace orvoltc
