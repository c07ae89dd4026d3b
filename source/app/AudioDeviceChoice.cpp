#include "AudioDeviceChoice.h"

#include "../bridge/MidiOutputs.h"
#include "../inputs/MtcInput.h"
#include "JackPortChoice.h"

namespace audiodevice
{
namespace
{
// Names in quotes, as a device's own name may hold commas.
juce::String quotedList (const juce::StringArray& names)
{
    juce::StringArray quoted;
    for (const auto& name : names)
        quoted.add ("'" + name + "'");
    return quoted.joinIntoString (", ");
}

// A JACK input connected to a capture source's ports (of the named client, or the one a
// first run would take), not the framework's first ports, which may be a monitor.
juce::String listenToJackCapture (juce::AudioDeviceManager& devices, const juce::String& client)
{
    const auto ports = listJackPorts();
    const auto capture = client.isEmpty() ? chooseJackCapture (ports) : chooseJackCaptureOf (ports, client);
    auto setup = devices.getAudioDeviceSetup();
    if (capture.isEmpty())
    {
        if (client.isNotEmpty())
            return {}; // a client of the user's choice with no capture ports: the framework's channels
        setup.inputDeviceName.clear();
    }
    else
    {
        setup.inputDeviceName = capture.client;
        setup.inputChannels = capture.channels;
        setup.useDefaultInputChannels = false;
    }
    return devices.setAudioDeviceSetup (setup, true);
}

// The type and the device the command line names.
juce::String chooseTypeAndDevice (juce::AudioDeviceManager& devices, const CommandLineOptions& options)
{
    juce::StringArray typeNames;
    juce::AudioIODeviceType* type = nullptr;
    for (auto* t : devices.getAvailableDeviceTypes())
    {
        typeNames.add (t->getTypeName());
        if (t->getTypeName().equalsIgnoreCase (options.audioType))
            type = t;
    }
    if (type == nullptr)
        return "--audio-device: expects one of " + quotedList (typeNames) + ", got '" + options.audioType + "'";
    const bool typeChanged = devices.getCurrentAudioDeviceType() != type->getTypeName();
    devices.setCurrentAudioDeviceType (type->getTypeName(), true);
    if (typeChanged && options.audioDevice.isEmpty() && type->getTypeName() == "JACK")
        if (const auto error = listenToJackCapture (devices, {}); error.isNotEmpty())
            return "--audio-device: " + error;
    if (options.audioDevice.isEmpty())
        return {};

    type->scanForDevices();
    const auto inputs = type->getDeviceNames (true);
    const auto outputs = type->getDeviceNames (false);
    if (!inputs.contains (options.audioDevice) && !outputs.contains (options.audioDevice))
    {
        juce::StringArray all (inputs);
        all.addArray (outputs);
        all.removeDuplicates (false);
        if (all.isEmpty())
            return type->getTypeName() == "JACK"
                       ? "--audio-device: " + juce::String (noJackServer) + " (start one, or choose another device type)"
                       : "--audio-device: " + type->getTypeName() + " has no device here";
        return "--audio-device: expects a " + type->getTypeName() + " device (" + quotedList (all) + "), got '" + options.audioDevice + "'";
    }
    auto setup = devices.getAudioDeviceSetup();
    setup.inputDeviceName = inputs.contains (options.audioDevice) ? options.audioDevice : juce::String();
    setup.outputDeviceName = outputs.contains (options.audioDevice) ? options.audioDevice : juce::String();
    if (const auto error = devices.setAudioDeviceSetup (setup, true); error.isNotEmpty())
        return "--audio-device: " + error;
    if (type->getTypeName() == "JACK" && setup.inputDeviceName.isNotEmpty())
        if (const auto error = listenToJackCapture (devices, setup.inputDeviceName); error.isNotEmpty())
            return "--audio-device: " + error;
    return {};
}

// The input's latency as the device reports it now (looked at again whenever the device or
// its period changes), handed to the processor, which sends each frame when it began at
// the source; and what the window and the console say of it.
juce::String inputLatencyText (juce::AudioIODevice& device, MonitorProcessor* processor, JackInputLatency& jackLatency)
{
    // JACK's port latency holds the period (a cycle's samples carry the time the cycle began).
    const bool jack = device.getTypeName() == "JACK";
    const int samples = std::max (device.getInputLatencyInSamples(), 0);
    if (processor != nullptr)
        processor->inputLatency.store ({ samples, jack });
    const double rate = device.getCurrentSampleRate() > 0.0 ? device.getCurrentSampleRate() : 48000.0;
    const auto ms = [rate] (int n) { return juce::String ((double) n * 1000.0 / rate, 1) + " ms"; };
    // Sources of different latency on one input (a card's capture beside a JACK client): the
    // outputs follow the larger, which is one period early for the other.
    if (const auto range = jack ? jackLatency.rangeOf (device.getActiveInputChannels()) : std::nullopt;
        range.has_value() && range->lowest != range->highest)
        return "input latency " + juce::String ((double) range->lowest * 1000.0 / rate, 1) + " to " + ms (range->highest) +
               ": the outputs follow the larger; trim if the LTC comes from the other";
    if (jack || samples > 0)
        return "input latency " + ms (samples + (jack ? 0 : device.getCurrentBufferSizeSamples()));
    return "input latency not reported: the block alone (" + ms (device.getCurrentBufferSizeSamples()) + ")";
}
} // namespace

juce::String whyNoAudioDevice (juce::AudioDeviceManager& devices)
{
    const auto typeName = devices.getCurrentAudioDeviceType();
    auto* type = devices.getCurrentDeviceTypeObject();
    const bool none = type == nullptr || (type->getDeviceNames (true).isEmpty() && type->getDeviceNames (false).isEmpty());
    if (typeName.isEmpty())
        return "no audio device found here";
    if (typeName == "JACK" && none)
        return noJackServer;
    if (auto* device = devices.getCurrentAudioDevice())
        return typeName + " '" + device->getName() + "' stopped";
    return typeName + (none ? " has no device here" : " could not open a device");
}

JackServerDevices probeJackServer()
{
    JackServerDevices found;
    if (std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
    {
        jack->scanForDevices(); // lists nothing when no server runs; never starts one
        found.inputs = jack->getDeviceNames (true);
        found.outputs = jack->getDeviceNames (false);
        if (!found.inputs.isEmpty() || !found.outputs.isEmpty())
            found.ports = listJackPorts();
    }
    return found;
}

juce::String applyOptions (juce::AudioDeviceManager& devices, const CommandLineOptions& options)
{
    if (options.audioType.isNotEmpty())
        if (const auto why = chooseTypeAndDevice (devices, options); why.isNotEmpty())
            return why;
    auto setup = devices.getAudioDeviceSetup();
    setup.sampleRate = options.sampleRate.value_or (setup.sampleRate);
    setup.bufferSize = options.bufferSize.value_or (setup.bufferSize);
    if (const auto error = devices.setAudioDeviceSetup (setup, true); error.isNotEmpty())
        return "--sample-rate / --buffer-size: " + error;
    // A device asked for that does not open is refused like any bad option: a run with no
    // audio would look like one with no LTC.
    if (devices.getCurrentAudioDevice() == nullptr)
    {
        const auto why = whyNoAudioDevice (devices);
        if (why == noJackServer)
            return "--audio-device: " + why + " (start one, or choose another device type)";
        return "--audio-device: " + why + (options.audioDevice.isNotEmpty() ? " ('" + options.audioDevice + "')" : juce::String());
    }
    return {};
}

MonitorProcessor::AudioInputReport inputReport (juce::AudioDeviceManager& devices, MonitorProcessor* processor,
                                                JackInputLatency& jackLatency)
{
    const auto typeName = devices.getCurrentAudioDeviceType();
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr || !device->isOpen() || device->getTypeName() != "JACK")
        jackLatency.close();
    if (device == nullptr || !device->isOpen())
    {
        const auto why = whyNoAudioDevice (devices);
        return { why + (why == noJackServer ? " (start one, or choose another device in Options, Audio/MIDI Settings)"
                                            : " (Options, Audio/MIDI Settings)"),
                 true };
    }
    const auto setup = devices.getAudioDeviceSetup();
    const auto active = device->getActiveInputChannels();
    const auto names = device->getInputChannelNames();
    juce::StringArray listening;
    for (int i = 0; i < names.size(); ++i)
        if (active[i])
            listening.add (names[i]);
    if (setup.inputDeviceName.isEmpty() || listening.isEmpty())
        return { "no input chosen (Options, Audio/MIDI Settings)", true };
    return { typeName + " '" + setup.inputDeviceName + "': " + listening.joinIntoString (", ") + "; " +
                 inputLatencyText (*device, processor, jackLatency),
             false };
}

juce::String deviceList()
{
    juce::String text;
    juce::AudioDeviceManager devices;
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        // One name a line: names may hold commas ("Default ALSA Output (currently PipeWire Media Server)").
        text << "Audio device type " << type->getTypeName() << "\n";
        for (const bool inputs : { true, false })
        {
            text << (inputs ? "  inputs:\n" : "  outputs:\n");
            for (const auto& name : type->getDeviceNames (inputs))
                text << "    " << name << "\n";
        }
    }
    text << "MIDI outputs\n";
    const auto outputs = orvoltc::systemMidiOutputs().getAvailableDevices();
    for (int i = 0; i < outputs.size(); ++i)
        text << "  " << outputs.getReference (i).name << "\n";
    // What --mtc-in takes; "own" is the monitor's own port, not listed here.
    text << "MIDI inputs\n";
    for (const auto& name : orvoinputs::MtcInput::availableNames())
        text << "  " << name << "\n";
    return text;
}
} // namespace audiodevice
