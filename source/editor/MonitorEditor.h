#pragma once

#include "../core/MonitorProcessor.h"
#include "MonitorTexts.h"
#include "MtcPortAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The whole window: the painted monitor display and the eight controls.
// The bindings are declared after the controls so they are destroyed first.
class MonitorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit MonitorEditor (MonitorProcessor& owner);
    ~MonitorEditor() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void refreshMidiPorts();
    void commitIpAddress();

    MonitorProcessor& monitorProcessor;
    juce::Image logoImage;
    juce::Slider freewheelSlider;
    juce::Slider artNetPortSlider;
    juce::ComboBox outputModeBox;
    juce::ComboBox mtcPortBox;
    juce::TextButton refreshPortsButton;
    juce::ToggleButton artNetToggle;
    juce::ToggleButton mtcToggle;
    juce::TextEditor ipAddressEditor;
    juce::AudioProcessorValueTreeState::SliderAttachment freewheelAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment artNetPortAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> outputModeAttachment;
    MtcPortAttachment mtcPortAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment artNetEnableAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment mtcEnableAttachment;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorEditor)
};
