/*
 * Lists the system's MIDI outputs together with the app's own routes, and opens one by its
 * identifier. Identifiers made up for the own routes lead to JACK or to a newly created virtual
 * device; any other goes to the framework. Framework devices are wrapped as ports, and a failed
 * open comes back as null.
 */
#include "MidiOutputs.h"

#include "JackMidiRoute.h"

#if JUCE_LINUX
#include <unistd.h>
#endif

namespace orvoltc
{
namespace
{
class SystemMidiOutputPort final : public MidiOutputPort
{
public:
    explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> device) : output (std::move (device)) {}

    // The base class's zero lead time stays in force, so MtcOutput calls this directly instead of
    // sendAt.
    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

// Where the system makes virtual MIDI outputs: the ALSA sequencer on Linux (when this user
// can reach it), CoreMIDI on macOS. Windows has none.
bool systemMakesVirtualOutputs()
{
#if JUCE_LINUX
    return access ("/dev/snd/seq", R_OK | W_OK) == 0;
#elif JUCE_MAC
    return true;
#else
    return false;
#endif
}

class SystemMidiOutputs final : public MidiOutputs
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        auto devices = juce::MidiOutput::getAvailableDevices();
        // Not our own virtual output again (the system lists it once it is open).
        devices.removeIf ([] (const juce::MidiDeviceInfo& d) { return d.name == virtualDeviceName; });
        if (jackmidi::serverRunning())
            devices.add ({ ownRoutes::jackName, ownRoutes::jackIdentifier });
        // Added last, so its position depends on JACK: after three system outputs it is fifth with
        // a server running, fourth without.
        if (systemMakesVirtualOutputs())
            devices.add ({ ownRoutes::virtualName, ownRoutes::virtualIdentifier });
        return devices;
    }

    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
    {
        if (identifier == ownRoutes::jackIdentifier)
            return jackmidi::open();
        std::unique_ptr<juce::MidiOutput> device;
        if (identifier == ownRoutes::virtualIdentifier)
        {
#if JUCE_LINUX || JUCE_MAC
            // Asked again because access may have changed since the listing; if refused, device
            // stays null.
            if (systemMakesVirtualOutputs())
                device = juce::MidiOutput::createNewDevice (virtualDeviceName);
#endif
        }
        else
            device = juce::MidiOutput::openDevice (identifier);
        if (device != nullptr)
            return std::make_unique<SystemMidiOutputPort> (std::move (device));
        return nullptr;
    }

private:
    static constexpr const char* virtualDeviceName = "Orvo LTC Monitor MTC";
};
} // namespace

MidiOutputs& systemMidiOutputs()
{
    // Built on the first call; later calls share it.
    static SystemMidiOutputs outputs;
    return outputs;
}
} // namespace orvoltc
