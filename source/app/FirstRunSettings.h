#pragma once

#include <juce_core/juce_core.h>

#include "JackPortChoice.h"

// The framework's standalone wrapper mutes the audio input unless the settings say
// otherwise. This monitor needs its input: without a saved choice, store "not muted"
// before the wrapper reads it. A user who turned muting on keeps it.
inline void applyFirstRunAudioDefaults (juce::PropertySet& settings)
{
    if (!settings.containsKey ("shouldMuteInput"))
        settings.setValue ("shouldMuteInput", false);
}

// A saved audio set-up names a device type. The framework saves an empty one when nothing
// was ever chosen; that is no choice.
inline bool hasSavedAudioChoice (const juce::PropertySet& settings)
{
    const auto setup = settings.getXmlValue ("audioSetup");
    return setup != nullptr && setup->getStringAttribute ("deviceType").isNotEmpty();
}

// What a running JACK server offers: the clients our ports can be connected to.
struct JackServerDevices
{
    juce::StringArray inputs;
    juce::StringArray outputs;
    std::vector<JackPort> ports; // empty where the ports could not be listed
};

// On a first run (no saved device), a running JACK server is what the user meant
// to use: pick it, so the ports have stable names ("Orvo LTC Monitor:in_1"). The
// framework would otherwise take the first type that lists a device, which on a
// desktop is ALSA's sound-server plug-in. The input is a capture source, never a
// sink's monitor (the framework's first client under PipeWire). A saved choice always
// wins; without a JACK server the framework's default stays.
inline void chooseFirstRunAudioDevice (juce::PropertySet& settings, const JackServerDevices& jack)
{
    if (hasSavedAudioChoice (settings) || (jack.inputs.isEmpty() && jack.outputs.isEmpty()))
        return;

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    if (jack.ports.empty())
    {
        // Only the clients' names: the framework's first ones.
        setup.setAttribute ("audioOutputDeviceName", jack.outputs.isEmpty() ? juce::String() : jack.outputs[0]);
        setup.setAttribute ("audioInputDeviceName", jack.inputs.isEmpty() ? juce::String() : jack.inputs[0]);
    }
    else
    {
        const auto capture = chooseJackCapture (jack.ports);
        const auto playback = chooseJackPlayback (jack.ports);
        setup.setAttribute ("audioInputDeviceName", capture.client);
        if (!capture.isEmpty())
            setup.setAttribute ("audioDeviceInChans", capture.channels.toString (2));
        if (!playback.isEmpty())
        {
            setup.setAttribute ("audioOutputDeviceName", playback.client);
            setup.setAttribute ("audioDeviceOutChans", playback.channels.toString (2));
        }
        else
            setup.setAttribute ("audioOutputDeviceName", jack.outputs.isEmpty() ? juce::String() : jack.outputs[0]);
    }
    settings.setValue ("audioSetup", &setup);
}
