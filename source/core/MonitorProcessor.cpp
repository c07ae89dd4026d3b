#include "MonitorProcessor.h"

#include "../editor/MonitorEditor.h"

juce::AudioProcessor::BusesProperties MonitorProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withInput ("LTC Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Audio Output", juce::AudioChannelSet::stereo(), true);
}

MonitorProcessor::MonitorProcessor (orvoltc::MidiOutputs& midiOutputs, orvoltc::OutputBridge::Start bridgeStart)
    : juce::AudioProcessor (makeBuses())
    , parameters (*this, nullptr, juce::Identifier (stateTreeType), createParameterLayout())
    , outputBridge (parameters, midiOutputs, bridgeStart)
{
}

MonitorProcessor::~MonitorProcessor() = default;

const juce::String MonitorProcessor::getName() const { return "Orvo LTC Monitor"; }

juce::AudioProcessorEditor* MonitorProcessor::createEditor() { return new MonitorEditor (*this); }

bool MonitorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MonitorProcessor(); }
