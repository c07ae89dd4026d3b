/*
 * Shows the processor's state in a fixed-size window and writes the user's edits back to it.
 * Sliders, toggles and boxes are tied to parameters by attachments, while the address, offset and
 * trim fields are parsed and committed by hand on Return or loss of focus. A timer drives the
 * display: each tick refreshes the typed fields, takes a snapshot of the processor's values,
 * compares it with the previous one and repaints just the bands that differ. The vertical
 * positions in that comparison must therefore match where things are placed and painted.
 */
#include "MonitorEditor.h"

#include "../bridge/Ipv4Text.h"
#include "../core/OffsetText.h"
#include "../timecode/TimecodeText.h"

#include <BinaryData.h>

namespace
{
constexpr int editorWidth = 850;
constexpr int editorHeight = 548;
// Twenty ticks a second.
constexpr int repaintPeriodMs = 50;
} // namespace

// The attachments in the initialiser list tie controls to parameters before the body styles them.
// The MIDI port box is still empty at that point and gets its entries from refreshMidiPorts
// further down.
MonitorEditor::MonitorEditor (MonitorProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , monitorProcessor (owner)
    , freewheelAttachment (owner.parameters, ParameterIds::freewheelMs, freewheelSlider)
    , artNetPortAttachment (owner.parameters, ParameterIds::artNetPort, artNetPortSlider)
    , mtcPortAttachment (owner.parameters, mtcPortBox)
    , artNetEnableAttachment (owner.parameters, ParameterIds::artNetEnable, artNetToggle)
    , mtcEnableAttachment (owner.parameters, ParameterIds::mtcEnable, mtcToggle)
{
    freewheelSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    freewheelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 80, 26);
    freewheelSlider.setTextValueSuffix (" ms");
    freewheelSlider.setColour (juce::Slider::trackColourId, juce::Colour (0xFFFFA537));
    freewheelSlider.setColour (juce::Slider::thumbColourId, juce::Colour (0xFFFFD74E));
    freewheelSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xFFFFFFFF));
    freewheelSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xFF16223E));
    freewheelSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    addAndMakeVisible (freewheelSlider);

    // Item IDs start at 1 because a ComboBox uses 0 for nothing selected. The order has to follow
    // the parameter's choices, since the attachment works by position and not by name.
    outputModeBox.addItem ("MUTED  (SAFE)", 1);
    outputModeBox.addItem ("INPUT THRU", 2);
    outputModeBox.addItem ("REGEN LTC", 3);
    // Made after the items are added: the attachment selects the entry for the current value at
    // once, and an empty box would have nothing to select.
    outputModeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        owner.parameters, ParameterIds::outputMode, outputModeBox);
    outputModeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF182A49));
    outputModeBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xFFFFFFFF));
    addAndMakeVisible (outputModeBox);

    showArtNetPort();
    mtcToggle.setButtonText ("MTC OUT");
    artNetToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xFFFFC063));
    addAndMakeVisible (artNetToggle);
    mtcToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xFFFFC063));
    addAndMakeVisible (mtcToggle);

    // The false keeps this from being announced as an edit.
    ipAddressEditor.setText (ipv4ToText (owner.outputBridge.destinationAddress.load()), false);
    ipAddressEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF172948));
    ipAddressEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xFFFFFFFF));
    ipAddressEditor.onReturnKey = [this] { commitIpAddress(); };
    ipAddressEditor.onFocusLost = [this] { commitIpAddress(); };
    addAndMakeVisible (ipAddressEditor);

    artNetPortSlider.setSliderStyle (juce::Slider::LinearBar);
    artNetPortSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 76, 27);
    artNetPortSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xFFFFFFFF));
    artNetPortSlider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xFF172948));
    addAndMakeVisible (artNetPortSlider);

    mtcPortBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF172948));
    mtcPortBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xFFFFFFFF));
    addAndMakeVisible (mtcPortBox);

    refreshPortsButton.setButtonText ("REFRESH MIDI PORTS");
    refreshPortsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF274E76));
    refreshPortsButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFFFFFFF));
    refreshPortsButton.onClick = [this] { refreshMidiPorts(); };
    addAndMakeVisible (refreshPortsButton);

    // The four fields differ in their parameter and in the characters they accept, and share
    // everything else. The pointer and ID are copied into the callbacks by init capture, as C++17
    // does not let a lambda capture a structured binding directly.
    for (auto [field, id] :
         { std::pair { &artNetOffsetEditor, ParameterIds::artNetOffset }, std::pair { &mtcOffsetEditor, ParameterIds::mtcOffset },
           std::pair { &artNetTrimEditor, ParameterIds::artNetTrimMs }, std::pair { &mtcTrimEditor, ParameterIds::mtcTrimMs } })
    {
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF172948));
        field->setJustification (juce::Justification::centred);
        // Eight characters fit the longest value of each kind: "+2592000" for an offset and "-1000
        // ms" for a trim. Range is not checked here but when the text is parsed.
        field->setInputRestrictions (8, field == &artNetTrimEditor || field == &mtcTrimEditor ? "+-0123456789 ms" : "+-0123456789");
        field->onReturnKey = [this, field = field, id = id] { commitOffset (*field, id); };
        field->onFocusLost = [this, field = field, id = id] { commitOffset (*field, id); };
        addAndMakeVisible (*field);
    }
    artNetOffsetEditor.setTooltip ("Frames added to the Art-Net time (e.g. -2, +90000)");
    mtcOffsetEditor.setTooltip ("Frames added to the MTC time (e.g. +3)");
    artNetTrimEditor.setTooltip ("Milliseconds Art-Net leaves after (+) or before (-) the source's frame start");
    mtcTrimEditor.setTooltip ("Milliseconds MTC leaves after (+) or before (-) the source's frame start");
    showOffsets();

    refreshMidiPorts();

    logoImage = juce::ImageCache::getFromMemory (BinaryData::orvo_png, BinaryData::orvo_pngSize);

    // setSize leads to resized(), which places the children. The timer starts last, so the first
    // tick finds the fields and port list filled.
    setSize (editorWidth, editorHeight);
    startTimer (repaintPeriodMs);
}

// Positions are absolute pixels for the 850 by 548 window. Moving the MTC switch or port box also
// means moving the band at 404 in takeChangedAreas.
void MonitorEditor::resized()
{
    freewheelSlider.setBounds (192, 345, 298, 32);
    outputModeBox.setBounds (650, 345, 169, 32);
    artNetToggle.setBounds (40, 404, 183, 29);
    ipAddressEditor.setBounds (220, 406, 151, 27);
    artNetPortSlider.setBounds (380, 406, 75, 27);
    mtcToggle.setBounds (467, 404, 94, 28);
    mtcPortBox.setBounds (563, 406, 252, 27);
    refreshPortsButton.setBounds (645, 448, 168, 26);
    artNetOffsetEditor.setBounds (448, 448, 70, 26);
    mtcOffsetEditor.setBounds (562, 448, 70, 26);
    artNetTrimEditor.setBounds (737, 484, 76, 23);
    mtcTrimEditor.setBounds (737, 511, 76, 23);
}

// Runs on Return and again when focus leaves; the second run parses the text the first one wrote
// back, so it stores the same address.
void MonitorEditor::commitIpAddress()
{
    auto& destination = monitorProcessor.outputBridge.destinationAddress;
    uint32_t value = 0;

    if (parseIpv4 (ipAddressEditor.getText(), value))
    {
        destination.store (value);
        // The address is saved with the state but is not a parameter, so no parameter change tells
        // the host about it.
        monitorProcessor.updateHostDisplay();
    }

    // Written back from the stored address whether or not parsing worked: a bad entry reverts to
    // the last good one, and a good one appears in its standard form.
    ipAddressEditor.setText (ipv4ToText (destination.load()), false);
}

// Picks the matching parser, formatter and reader by the field's identity, so that commitOffset
// and showOffset serve both frames and milliseconds. A field that is not one of the two trims is
// treated as frames.
MonitorEditor::Shift MonitorEditor::shiftOf (const juce::TextEditor& field) const noexcept
{
    if (&field == &artNetTrimEditor || &field == &mtcTrimEditor)
        return { parseTrimMs, trimMsText, ParameterRead::trimMs };
    return { parseOffsetFrames, offsetFramesText, ParameterRead::offsetFrames };
}

// Text that does not parse or is out of range leaves the parameter alone. An empty field is such a
// case and does not count as zero.
void MonitorEditor::commitOffset (juce::TextEditor& field, const char* id)
{
    if (const auto value = shiftOf (field).parse (field.getText()))
        if (auto* parameter = monitorProcessor.parameters.getParameter (id))
        {
            // The gesture calls bracket the change so that a host recording automation sees one
            // complete edit.
            parameter->beginChangeGesture();
            // Hosts work in 0 to 1: a trim of +5 in the range -1000 to 1000 becomes 1005 / 2000 =
            // 0.5025.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) *value));
            parameter->endChangeGesture();
        }
    field.setText ({}, false); // shown afresh from the parameter
    showOffset (field, id);
}

// Called on each tick as well as at construction, so changes from host automation or a restored
// state reach the fields without listeners.
void MonitorEditor::showOffsets()
{
    showOffset (artNetOffsetEditor, ParameterIds::artNetOffset);
    showOffset (mtcOffsetEditor, ParameterIds::mtcOffset);
    showOffset (artNetTrimEditor, ParameterIds::artNetTrimMs);
    showOffset (mtcTrimEditor, ParameterIds::mtcTrimMs);
}

void MonitorEditor::showOffset (juce::TextEditor& field, const char* id)
{
    // A field with the focus is left alone; otherwise the next tick would overwrite what the user
    // is typing.
    if (field.hasKeyboardFocus (true))
        return;
    const auto shift = shiftOf (field);
    const int value = shift.read (ParameterRead::raw (monitorProcessor.parameters, id));
    const auto text = shift.text (value);
    const auto colour = juce::Colour (value != 0 ? 0xFFFFA537 : 0xFFFFFFFF);
    // Writing only on a difference spares the field a rebuild and repaint twenty times a second.
    if (field.getText() != text || field.findColour (juce::TextEditor::textColourId) != colour)
    {
        // setColour affects text inserted from now on, and applyColourToAllText recolours what is
        // already there.
        field.setColour (juce::TextEditor::textColourId, colour);
        field.applyColourToAllText (colour);
        field.setText (text, false);
    }
}

// Rebuilds the list from the devices present now, then selects the entry for the parameter's
// value. It runs at construction and from the refresh button, not from the timer.
void MonitorEditor::refreshMidiPorts()
{
    const auto devices = monitorProcessor.outputBridge.midi.getAvailableDevices();
    const int n = devices.size();

    // Cleared silently, so that emptying the list is not taken for the user choosing another port.
    mtcPortBox.clear (juce::dontSendNotification);
    mtcPortBox.addItem ("OFF / NO MIDI PORT", 1);

    // The item ID is the parameter value plus one, as ID 1 is the OFF entry: the device at index 2
    // has value 3 and ID 4. A device without a name is left out but keeps its number, so those
    // after it still match their values.
    for (int p = 0; p < juce::jmin (n, 32); ++p)
        if (devices.getReference (p).name.isNotEmpty())
            mtcPortBox.addItem (devices.getReference (p).name, p + 2);

    mtcPortAttachment.setDeviceCount (n);
    const auto v = std::trunc (ParameterRead::raw (monitorProcessor.parameters, ParameterIds::mtcPort));
    // Fractions are dropped first, so 3.7 selects port 3. Values below 1 or above 32 select OFF,
    // and so does NaN, for which both comparisons are false.
    mtcPortAttachment.selectForValue (v >= 1.0f && v <= 32.0f ? static_cast<int> (v) : 0);

    repaint();
}

juce::String MonitorEditor::portTextShown() const
{
    // A saved output that is gone: named, so the user knows which one to bring back.
    const auto& p = monitorProcessor;
    // The name applies only while the parameter is at 0. Once another output is chosen, the box's
    // own text is shown again even though missingMtcPort is still set.
    if (p.missingMtcPort.isNotEmpty() && ParameterRead::mtcPort (ParameterRead::raw (p.parameters, ParameterIds::mtcPort)) == 0)
        return p.missingMtcPort + " (MISSING)";
    return mtcPortBox.getText();
}

// Gathers everything the comparison needs into one value. The atomics are loaded one after
// another, so a snapshot can mix values from two moments; the next tick picks up whatever changed
// in between.
MonitorEditor::Shown MonitorEditor::readShown() const
{
    const auto& p = monitorProcessor;
    const auto& bridge = p.outputBridge;
    Shown s;
    s.state = p.syncState.load();
    s.ltcSeen = p.ltcSeen.load();
    s.frameIndex = p.displayFrameIndex.load();
    s.frameRate = p.displayFrameRate.load();
    s.freewheelRemainingMs = p.freewheelRemainingMs.load();
    s.inputNote = inputLevelNote (static_cast<SyncState> (s.state), p.inputLevel.load());
    s.hostSampleRate = p.hostSampleRate.load();
    s.rateText = frameRateText (static_cast<FrameRate> (s.frameRate), p.sourceSpeed.load());
    s.artNetPackets = bridge.artNetPacketsSent.load();
    s.mtcMessages = bridge.mtcMessagesSent.load();
    s.dropped = bridge.droppedEvents.load();
    s.openMidiPort = bridge.openMidiPort.load();
    s.mtcEnabled = ParameterRead::toBool (ParameterRead::raw (p.parameters, ParameterIds::mtcEnable));
    s.portText = portTextShown();
    s.audioInput = p.audioInput.text;
    s.audioFailed = p.audioInput.failed;
    s.source = p.sourceInUse.load();
    // With LTC as the only source the source text and colour stay at their defaults, so they cause
    // no repaint.
    if (!ParameterRead::ltcAlone (p.parameters))
    {
        // The last argument is true for three seconds after timerCallback last saw the own-packet
        // count change.
        const auto line = sourceLine (s.source, p.sourceFrom (sourceOf (s.source)), p.inputProblems.joinIntoString ("; "),
                                      juce::Time::getMillisecondCounterHiRes() < ownLoopUntil);
        s.sourceText = line.text;
        s.sourceArgb = line.argb;
    }
    return s;
}

// Returns the bands that differ from the previous call and makes the new snapshot the reference.
// Each change is thus reported once, and a caller that drops the result leaves old pixels on
// screen.
juce::RectangleList<int> MonitorEditor::takeChangedAreas()
{
    const auto now = readShown();
    juce::RectangleList<int> areas;
    // Each area is a band across the whole window over the painted text (or the glow), with
    // a margin for glyphs that reach past it. Whole-width bands because the renderer can
    // shade a shape's edge differently where a clip's side cuts through it; a clip's top
    // and bottom do not change what is drawn inside it.
    const auto width = getWidth();
    // Adds four pixels above and below: (156, 102) becomes 152 to 262. Bands may overlap.
    const auto add = [&areas, width] (int y, int h) { areas.addWithoutMerging ({ 0, y - 4, width, h + 8 }); };

    // With no earlier snapshot there is nothing to compare, so the whole window is painted.
    if (!lastShown.has_value())
    {
        areas.add (getLocalBounds());
    }
    else
    {
        const auto& was = *lastShown;
        if (now.state != was.state || now.source != was.source)
        {
            add (-8, 164); // the glow behind the logo
            add (277, 32); // the state word and the countdown
        }
        if (now.ltcSeen != was.ltcSeen || now.frameIndex != was.frameIndex || now.frameRate != was.frameRate)
            add (156, 102); // the timecode
        if (now.freewheelRemainingMs != was.freewheelRemainingMs || now.inputNote != was.inputNote)
            add (279, 30); // the countdown, or the input's level in its place
        if (now.audioInput != was.audioInput || now.audioFailed != was.audioFailed || now.sourceText != was.sourceText ||
            now.sourceArgb != was.sourceArgb)
            add (114, 37); // what the app listens to, under the subtitle
        if (now.rateText != was.rateText || now.hostSampleRate != was.hostSampleRate)
            add (279, 33); // the rate and host rate
        if (now.artNetPackets != was.artNetPackets || now.mtcMessages != was.mtcMessages || now.dropped != was.dropped ||
            now.openMidiPort != was.openMidiPort)
            add (484, 27); // the counters
        if (now.mtcEnabled != was.mtcEnabled || now.openMidiPort != was.openMidiPort || now.portText != was.portText)
        {
            add (449, 27); // the MTC line
            add (404, 29); // the MTC switch and port box, which repaint themselves within their sides
        }
        // Cuts off what lies outside the window, such as the glow's band, which starts at -12 and
        // ends at 160.
        areas.clipTo (getLocalBounds());
    }

    lastShown = now;
    return areas;
}

// Only what changed is painted again: most ticks that is the timecode and the counters.
void MonitorEditor::showArtNetPort()
{
    const auto port = (int) monitorProcessor.parameters.getRawParameterValue (ParameterIds::artNetPort)->load();
    // The text is set only when it differs, as this too runs on each tick.
    if (const auto text = artNetToggleText (port); text != artNetToggle.getButtonText())
        artNetToggle.setButtonText (text);
}

void MonitorEditor::timerCallback()
{
    // A changed count starts the three seconds afresh, so the notice stays up while such packets
    // keep arriving. This comes before the snapshot so that it shows in the same tick.
    if (const auto own = monitorProcessor.artNetInput.counts.own.load(); own != ownPacketsSeen)
    {
        ownPacketsSeen = own;
        ownLoopUntil = juce::Time::getMillisecondCounterHiRes() + 3000.0;
    }
    // These controls repaint themselves when their content changes, so takeChangedAreas does not
    // track them.
    showOffsets();
    showArtNetPort();

    const auto areas = takeChangedAreas();
    for (const auto& area : areas)
        repaint (area);
    // Painted now, in this wake, rather than at the framework's next display tick: one wake of
    // the program a change instead of two or three.
    if (!areas.isEmpty())
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
}
