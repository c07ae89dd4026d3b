#include "CommandLineApply.h"

#include "../bridge/MidiOutputs.h"
#include "AudioDeviceChoice.h"

namespace commandlineapply
{
int mtcPortNamed (const juce::String& name)
{
    const auto outputs = orvoltc::systemMidiOutputs().getAvailableDevices();
    for (int i = 0; i < outputs.size() && i < ParameterRange::mtcPortHighest; ++i)
        if (outputs.getReference (i).name == name)
            return i + 1;
    return 0;
}

juce::String apply (const CommandLineOptions& options, juce::AudioDeviceManager& devices, MonitorProcessor* processor, int mtcPort)
{
    if (options.setsAudio())
        if (const auto why = audiodevice::applyOptions (devices, options); why.isNotEmpty())
            return why;

    if (processor == nullptr)
        return {};
    const auto set = [processor] (const char* id, float value)
    {
        if (auto* parameter = processor->parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    if (options.artNetEnabled)
        set (ParameterIds::artNetEnable, *options.artNetEnabled ? 1.0f : 0.0f);
    if (options.artNetAddress)
        processor->outputBridge.destinationAddress.store (*options.artNetAddress);
    if (options.artNetPort)
        set (ParameterIds::artNetPort, (float) *options.artNetPort);
    if (options.mtcEnabled)
    {
        set (ParameterIds::mtcEnable, *options.mtcEnabled ? 1.0f : 0.0f);
        if (mtcPort > 0)
            set (ParameterIds::mtcPort, (float) mtcPort);
    }
    if (options.outputMode)
        set (ParameterIds::outputMode, (float) *options.outputMode);
    if (options.freewheelMs)
        set (ParameterIds::freewheelMs, (float) *options.freewheelMs);
    if (options.artNetOffset)
        set (ParameterIds::artNetOffset, (float) *options.artNetOffset);
    if (options.mtcOffset)
        set (ParameterIds::mtcOffset, (float) *options.mtcOffset);
    if (options.artNetTrimMs)
        set (ParameterIds::artNetTrimMs, (float) *options.artNetTrimMs);
    if (options.mtcTrimMs)
        set (ParameterIds::mtcTrimMs, (float) *options.mtcTrimMs);
    return {};
}
} // namespace commandlineapply
