/*
 * Carries parsed command-line options over to the audio devices and the processor. Audio settings
 * go first, then parameters, then the timecode inputs, which are opened from the values just set.
 * The returned text is empty on success or names the first problem; whatever was set before a
 * problem stays set.
 */
#include "CommandLineApply.h"

#include "../bridge/MidiOutputs.h"
#include "AudioDeviceChoice.h"

namespace commandlineapply
{
// The match is exact, and the first of several equal names wins. The result counts from 1, so the
// third output gives 3 and 0 means not found.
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

    // Without a processor only the audio options take effect.
    if (processor == nullptr)
        return {};
    // Takes plain values such as 500 ms and converts them to the 0 to 1 range that
    // setValueNotifyingHost expects.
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
        // With 0 the port parameter keeps its present value.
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
    if (options.source)
        set (ParameterIds::source, (float) *options.source);
    if (options.backupSource)
        set (ParameterIds::backupSource, (float) (*options.backupSource + 1));
    if (options.backupAfterMs)
        set (ParameterIds::backupAfterMs, (float) *options.backupAfterMs);
    auto& inputs = processor->inputChoice;
    if (options.mtcIn)
        inputs.mtcIn = *options.mtcIn;
    if (options.artNetInPort)
    {
        // A new port replaces the address too, with 0 if none came along.
        inputs.artNetInAddress = options.artNetInAddress.value_or (0);
        inputs.artNetInPort = *options.artNetInPort;
    }
    if (options.artNetInSender)
        inputs.artNetInSender = *options.artNetInSender;
    // The inputs the source and the backup need, now: one that cannot be had refuses the run.
    if (const auto problems = processor->applyInputs(); !problems.isEmpty())
        return problems[0];
    return {};
}
} // namespace commandlineapply
