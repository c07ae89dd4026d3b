#pragma once

#include "../core/MonitorProcessor.h"
#include "MonitorTexts.h"
#include "MtcPortAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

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
    // Takes the offset (frames) or trim (ms) typed into the field of parameter `id` (a refused
    // text shows the value as it was).
    void commitOffset (juce::TextEditor& field, const char* id);
    // The offset and trim fields show the parameters as they are now (set elsewhere too: the
    // command line, a settings file read again, a host); a field being typed in is left alone.
    void showOffsets();
    // The Art-Net switch names the port in use, however it was set.
    void showArtNetPort();

    // The parts of the window whose painted content changed since the last call (the whole
    // window the first time). The timer repaints only these; what is on screen stays what
    // a full repaint would draw.
    juce::RectangleList<int> takeChangedAreas();

    // The port named on the MTC line: the chosen one, or a saved one that is missing.
    juce::String portTextShown() const;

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
    juce::TextEditor artNetOffsetEditor; // whole frames, signed
    juce::TextEditor mtcOffsetEditor;
    juce::TextEditor artNetTrimEditor; // whole ms, signed: later (+) or earlier (-) than the source
    juce::TextEditor mtcTrimEditor;
    juce::AudioProcessorValueTreeState::SliderAttachment freewheelAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment artNetPortAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> outputModeAttachment;
    MtcPortAttachment mtcPortAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment artNetEnableAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment mtcEnableAttachment;

private:
    // Everything the painting reads that can change while the window is open.
    struct Shown
    {
        int32_t state = 0;
        bool ltcSeen = false;
        int32_t frameIndex = 0;
        uint8_t frameRate = 0;
        int32_t freewheelRemainingMs = 0;
        juce::String inputNote;
        double hostSampleRate = 0.0;
        std::string rateText;
        uint32_t artNetPackets = 0, mtcMessages = 0, dropped = 0;
        int32_t openMidiPort = 0;
        bool mtcEnabled = false;
        juce::String portText;
        juce::String audioInput;
        bool audioFailed = false;
        uint8_t source = 0;      // the source in use
        juce::String sourceText; // the line under the subtitle when the source is not LTC alone
        uint32_t sourceArgb = 0;
    };
    // This monitor's own Art-Net packets last seen coming in: the loop is named for a while.
    uint32_t ownPacketsSeen = 0;
    double ownLoopUntil = 0.0;
    Shown readShown() const;
    // How a field's text and its parameter's value meet: frames of offset or ms of trim.
    struct Shift
    {
        std::optional<int> (*parse) (const juce::String&);
        juce::String (*text) (int);
        int (*read) (float) noexcept;
    };
    Shift shiftOf (const juce::TextEditor& field) const noexcept;
    // The field shows the parameter's value (unless it is being typed in), orange when not 0.
    void showOffset (juce::TextEditor& field, const char* id);
    void timerCallback() override;

    std::optional<Shown> lastShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorEditor)
};
