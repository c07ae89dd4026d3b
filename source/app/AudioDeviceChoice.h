#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "../core/MonitorProcessor.h"
#include "CommandLine.h"
#include "FirstRunSettings.h"
#include "JackInputLatency.h"

// Choosing the audio device and saying what it listens to: the command line's choice, a
// running JACK server's capture ports, the device list, and why no device runs.
namespace audiodevice
{
inline constexpr auto noJackServer = "no JACK server runs";

// Why the device manager runs no device, in a few words ("no JACK server runs", "ALSA has no
// device here"); what to do about it is for the caller to say.
juce::String whyNoAudioDevice (juce::AudioDeviceManager& devices);

// What a running JACK server offers; nothing when none runs (never starts one).
JackServerDevices probeJackServer();

// The device type, device, sample rate and block size the command line gives, over the
// restored ones. Returns why one cannot be followed, or nothing.
juce::String applyOptions (juce::AudioDeviceManager& devices, const CommandLineOptions& options);

// What the device listens to, or why nothing: the type, the device and its channels. Hands
// the input's latency as the device reports it now to the processor, where there is one; under
// JACK, the range of it over what feeds the inputs where its ends differ.
MonitorProcessor::AudioInputReport inputReport (juce::AudioDeviceManager& devices, MonitorProcessor* processor,
                                                JackInputLatency& jackLatency);

// Every audio device type with its inputs and outputs, and the MIDI outputs as MTC counts them.
juce::String deviceList();
} // namespace audiodevice
