#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Binds the MIDI port list to MTC_PORT one to one: item id = value + 1. The
// framework's combo-box attachment would spread the items over the whole range.
class MtcPortAttachment : private juce::ComboBox::Listener
{
public:
    MtcPortAttachment (juce::AudioProcessorValueTreeState& tree, juce::ComboBox& box);
    ~MtcPortAttachment() override;

    // Number of devices the system reported at the last refill of the list.
    void setDeviceCount (int count) noexcept { deviceCount = count; }
    int getDeviceCount() const noexcept { return deviceCount; }

    // Selects the item for `value` without notification and without writing back.
    void selectForValue (int value);

private:
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    int deviceCount = 0;
    bool updatingFromParameter = false;
    juce::ParameterAttachment attachment;
};
