/*
 * Carries the port choice both ways between the combo box and the parameter, with a flag that
 * stops an update from the parameter being written back as a user's choice.
 */
#include "MtcPortAttachment.h"

#include "../core/Parameters.h"

MtcPortAttachment::MtcPortAttachment (juce::AudioProcessorValueTreeState& tree, juce::ComboBox& box)
    : comboBox (box)
    , attachment (
          *tree.getParameter (ParameterIds::mtcPort), [this] (float value) { selectForValue (static_cast<int> (std::trunc (value))); },
          nullptr)
{
    comboBox.addListener (this);
}

MtcPortAttachment::~MtcPortAttachment() { comboBox.removeListener (this); }

void MtcPortAttachment::selectForValue (int value)
{
    const juce::ScopedValueSetter<bool> guard (updatingFromParameter, true);
    // With 2 devices, value 2 selects id 3, while 0 or 5 selects id 1; the parameter keeps its
    // value.
    comboBox.setSelectedId (value >= 1 && value <= deviceCount ? value + 1 : 1, juce::dontSendNotification);
}

void MtcPortAttachment::comboBoxChanged (juce::ComboBox*)
{
    const int id = comboBox.getSelectedId();
    if (updatingFromParameter || id <= 0)
        return;

    attachment.setValueAsCompleteGesture (static_cast<float> (id - 1));
}
