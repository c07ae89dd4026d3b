#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <memory>

namespace orvoltc
{
// An open MIDI output; messages reach the port in call order.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;

    // Routes that place each message at the sample of its due time themselves (JACK MIDI)
    // take messages ahead of that time, this long at least; 0 for routes that send at once.
    virtual double leadSeconds() const noexcept { return 0.0; }
    // Hands a message over for its due time (seconds of the steady clock, 0 for at once) and
    // the input sample it belongs to. False when the route has no room for it. `fullFrameHere`,
    // where given, is the MTC full frame of the frame the message begins: a route that lost
    // messages starts the sequence afresh with it.
    virtual bool sendAt (const juce::MidiMessage& message, double /*due*/, uint64_t /*sample*/,
                         const juce::MidiMessage* /*fullFrameHere*/ = nullptr)
    {
        sendMessageNow (message);
        return true;
    }
    // A route that places messages itself puts each this much after its due time (the
    // user's trim; negative: before).
    virtual void setShiftSeconds (double /*seconds*/) noexcept {}
    // Messages handed over ahead for input sample `fromSample` and after it no longer hold: a
    // route that still has them does not send them.
    virtual void withdraw (uint64_t /*fromSample*/) noexcept {}
    // False once the route went away (its server stopped); it can be opened again later.
    virtual bool isOpen() const noexcept { return true; }
    // Messages the route took but could not deliver since the last call.
    virtual uint32_t takeUndelivered() noexcept { return 0; }
};

// Where the bridge and the editor list and open MIDI outputs. The product uses
// the system's devices and the app's own routes; tests put a recording stand-in here.
class MidiOutputs
{
public:
    virtual ~MidiOutputs() = default;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableDevices() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) = 0;
};

// The app's own routes, listed after the system's MIDI outputs (so that the positions of
// the system's outputs stay as they were): a JACK MIDI port while a JACK server runs, and
// a virtual MIDI output where the system can make one.
namespace ownRoutes
{
inline constexpr const char* jackName = "JACK: Orvo LTC Monitor MTC";
inline constexpr const char* jackIdentifier = "orvo-ltc-monitor:jack-mtc";
inline constexpr const char* virtualName = "Orvo LTC Monitor MTC (virtual)";
inline constexpr const char* virtualIdentifier = "orvo-ltc-monitor:virtual-mtc";
} // namespace ownRoutes

// The framework's MIDI outputs and the app's own routes; lives for the whole program.
MidiOutputs& systemMidiOutputs();
} // namespace orvoltc
