#pragma once

#include "../core/MonitorProcessor.h"
#include "CommandLine.h"

namespace juce
{
class AudioDeviceManager;
}

// Following the command line over the restored settings: the audio device, then the parameters.
namespace commandlineapply
{
// The MTC port number (1 on) of the system MIDI output a name gives, as --list-devices lists
// them; 0 where none has that name.
int mtcPortNamed (const juce::String& name);

// Returns why an option cannot be followed, or nothing.
juce::String apply (const CommandLineOptions& options, juce::AudioDeviceManager& devices, MonitorProcessor* processor, int mtcPort);
} // namespace commandlineapply
