#include "MidiOutputs.h"

namespace orvoltc
{
namespace
{
class SystemMidiOutputPort final : public MidiOutputPort
{
public:
    explicit SystemMidiOutputPort (std::unique_ptr<juce::MidiOutput> device) : output (std::move (device)) {}

    void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};

class SystemMidiOutputs final : public MidiOutputs
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override { return juce::MidiOutput::getAvailableDevices(); }

    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
    {
        if (auto device = juce::MidiOutput::openDevice (identifier))
            return std::make_unique<SystemMidiOutputPort> (std::move (device));
        return nullptr;
    }
};
} // namespace

MidiOutputs& systemMidiOutputs()
{
    static SystemMidiOutputs outputs;
    return outputs;
}
} // namespace orvoltc
