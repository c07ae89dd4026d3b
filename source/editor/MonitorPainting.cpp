/*
 * Draws the display from back to front, so each step covers what lies below it: background, dots,
 * glow, logo, then panels with their text. Values are read from the processor and its output
 * bridge at the moment of painting, except the source line, which comes from the snapshot in
 * lastShown. The wording and colour of most status lines come from the functions in MonitorTexts,
 * and paint only places them. Apart from the dots, everything sits at fixed coordinates, so moving
 * a text may also mean moving the control next to it.
 */
#include "../timecode/TimecodeText.h"
#include "MonitorEditor.h"
#include "MonitorTexts.h"

namespace
{
// This framework version takes a height and a style where newer ones take FontOptions.
juce::Font bold (float height) { return juce::Font (height, juce::Font::bold); }
// The last argument ends a text that is too long with an ellipsis; its letters are not narrowed.
juce::Font regular (float height) { return juce::Font (height, juce::Font::plain); }

void plainText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Justification j)
{
    g.drawText (text, area, j, true);
}

// Unlike plainText, this squeezes the letters horizontally before cutting anything, on one line at
// most. It suits texts whose length varies, such as port names and counters.
void fittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j)
{
    g.drawFittedText (text, area, j, 1);
}

// Positions depend only on the index and the window size, with no random numbers, so a partial
// repaint puts each dot exactly where it was. Both w and h must be at least 1 because they are
// used as divisors.
void paintDotField (juce::Graphics& g, int w, int h)
{
    for (int i = 0; i < 65; ++i)
    {
        // Three kinds of dot take turns, the larger the more opaque: k = 1 gives diameter 2 and
        // alpha 0x3C + 0x37 = 0x73.
        const int k = i % 3;
        const auto d = static_cast<float> (k + 1);
        g.setColour (juce::Colour ((juce::uint32) ((0x3C + 0x37 * k) << 24) | 0x8EC3F8u));
        g.fillEllipse (static_cast<float> ((17 + 137 * i) % w), static_cast<float> ((11 + 79 * i) % h), d, d);
    }
}
} // namespace

void MonitorEditor::paint (juce::Graphics& g)
{
    const auto& p = monitorProcessor;
    const auto& bridge = p.outputBridge;
    // Loaded once, so that the glow, the state word and the note beside it agree within one paint
    // even if the state changes meanwhile.
    const auto state = static_cast<SyncState> (p.syncState.load());

    g.fillAll (juce::Colour (0xFF0A132B));
    paintDotField (g, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()));

    if (state != SyncState::NoSignal)
    {
        // The glow is red when locked and a fainter orange otherwise. It is radial: the second
        // point lies 179 - 78 = 101 pixels from the centre, where the colour has faded to full
        // transparency.
        const juce::Colour centre (state == SyncState::Locked ? 0xAFFF2432 : 0x7DF87822);
        g.setGradientFill (juce::ColourGradient (centre, 78.0f, 72.0f, juce::Colour (0x00FF1E24), 179.0f, 72.0f, true));
        g.fillEllipse (-9.0f, -8.0f, 180.0f, 164.0f);
    }

    if (logoImage.isValid())
        g.drawImageWithin (logoImage, 5, 0, 158, 154, juce::RectanglePlacement::centred, false);

    g.setColour (juce::Colour (0xFFFF9525));
    g.fillRoundedRectangle (174.0f, 32.0f, 239.0f, 53.0f, 15.0f);

    g.setColour (juce::Colour (0xFF0A132B));
    g.setFont (bold (24.0f));
    fittedText (g, "ORVO SOFTWARE", { 181, 39, 226, 40 }, juce::Justification::centred);

    g.setColour (juce::Colour (0xFFFFFFFF));
    g.setFont (bold (31.0f));
    fittedText (g, "LTC MONITOR", { 434, 37, 392, 40 }, juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xFF60DFF2));
    g.setFont (regular (16.0f));
    plainText (g, "LIVE LTC  /  HOLDOVER", { 436.0f, 88.0f, 378.0f, 29.0f }, juce::Justification::centredLeft);

    // What the app listens to, under the subtitle; a device that does not run, plainly. With
    // another source, or a backup, the source in use and where it comes from.
    if (const auto& shown = lastShown; shown.has_value() && shown->sourceText.isNotEmpty())
    {
        g.setColour (juce::Colour (shown->sourceArgb));
        // The colour doubles as the mark of an ordinary line: this exact blue is what sourceLine
        // returns when nothing is wrong, and any other colour is set in bold. Change the value in
        // both places together.
        g.setFont (shown->sourceArgb == 0xFF8AB5D9 ? regular (13.0f) : bold (13.0f));
        g.drawFittedText (shown->sourceText, { 436, 120, 390, 31 }, juce::Justification::topLeft, 2, 0.8f);
    }
    else if (const auto& input = p.audioInput; input.text.isNotEmpty())
    {
        g.setColour (juce::Colour (input.failed ? 0xFFFF5C6C : 0xFF8AB5D9));
        g.setFont (input.failed ? bold (13.0f) : regular (13.0f));
        // Up to two lines above the timecode, narrowed to fit: a failure also says what to do
        // about it, an input fed from sources of different latency what the outputs follow.
        g.drawFittedText ((input.failed ? "NO AUDIO: " : "INPUT: ") + input.text, { 436, 120, 390, 31 }, juce::Justification::topLeft, 2,
                          0.8f);
    }

    g.setColour (juce::Colour (0xFF1C2B4F));
    g.fillRoundedRectangle (34.0f, 151.0f, 781.0f, 113.0f, 16.0f);

    g.setFont (bold (76.0f));
    // The digits depend on ltcSeen and not on the state, so a timecode can stay up beside NO
    // SIGNAL for as long as the flag is set.
    if (p.ltcSeen.load())
    {
        g.setColour (juce::Colour (0xFFFFCF38));
        const auto index = p.displayFrameIndex.load();
        const auto rate = static_cast<FrameRate> (p.displayFrameRate.load());
        // The same rate must go to both calls: it splits the frame index into hours, minutes,
        // seconds and frames, and then governs how they are written.
        fittedText (g, juce::String (formatTimecode (fromFrameIndex (index, rate), rate)), { 48, 156, 753, 102 },
                    juce::Justification::centred);
    }
    else
    {
        g.setColour (juce::Colour (0xFF6A7E98));
        fittedText (g, "--:--:--:--", { 48, 156, 753, 102 }, juce::Justification::centred);
    }

    g.setFont (bold (22.0f));
    const auto stateLabel = syncStateLabel (state, sourceOf (p.sourceInUse.load()));
    g.setColour (juce::Colour (stateLabel.argb));
    plainText (g, stateLabel.text, { 46.0f, 277.0f, 290.0f, 32.0f }, juce::Justification::centredLeft);

    // This text starts at x = 290, inside the state word's area, which runs to 336. The longest
    // word, ART-NET LOCKED, cannot collide with it, because neither branch draws anything while
    // locked.
    if (state == SyncState::Freewheel)
    {
        g.setColour (juce::Colour (0xFFFFD181));
        g.setFont (regular (16.0f));
        plainText (g, juce::String (p.freewheelRemainingMs.load()) + " ms remaining", { 290.0f, 279.0f, 225.0f, 30.0f },
                   juce::Justification::centredLeft);
    }
    else if (const auto note = inputLevelNote (state, p.inputLevel.load()); note.isNotEmpty())
    {
        // In the countdown's place, which "NO SIGNAL" leaves free.
        g.setColour (juce::Colour (0xFFFFD181));
        g.setFont (regular (16.0f));
        plainText (g, note, { 290.0f, 279.0f, 225.0f, 30.0f }, juce::Justification::centredLeft);
    }

    g.setColour (juce::Colour (0xFF9ABCD8));
    g.setFont (regular (17.0f));
    // The host rate is shown in kHz with one decimal, so 44100 reads 44.1 and 48000 reads 48.0.
    plainText (g,
               juce::String (frameRateText (static_cast<FrameRate> (p.displayFrameRate.load()), p.sourceSpeed.load())) + " / HOST " +
                   juce::String (p.hostSampleRate.load() / 1000.0, 1) + " kHz",
               { 527.0f, 279.0f, 276.0f, 33.0f }, juce::Justification::centredRight);

    // The panel has to be filled before its labels. The controls on it are child components, which
    // JUCE paints after this method, so they stay on top.
    g.setColour (juce::Colour (0xFF182948));
    g.fillRoundedRectangle (27.0f, 322.0f, 798.0f, 68.0f, 12.0f);

    g.setColour (juce::Colour (0xFFE0BE7C));
    g.setFont (bold (16.0f));
    plainText (g, "FREEWHEEL", { 43.0f, 342.0f, 145.0f, 35.0f }, juce::Justification::centredLeft);
    plainText (g, "LTC OUTPUT", { 522.0f, 342.0f, 120.0f, 35.0f }, juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xFF182948));
    g.fillRoundedRectangle (27.0f, 395.0f, 798.0f, 143.0f, 12.0f);

    g.setColour (juce::Colour (0xFF8AB5D9));
    g.setFont (regular (13.0f));
    // A port number of 0 or below counts as no open port, here and in the MTC line.
    fittedText (g,
                outputStatusLine (bridge.artNetPacketsSent.load(), bridge.mtcMessagesSent.load(), bridge.openMidiPort.load() > 0,
                                  bridge.droppedEvents.load()),
                { 44, 484, 580, 27 }, juce::Justification::centredLeft);

    {
        // The switch comes from the parameter and the open port from the bridge. They are separate
        // facts and can differ, which is how the line can report an enabled route whose port is
        // not open.
        const bool enabled = ParameterRead::toBool (ParameterRead::raw (p.parameters, ParameterIds::mtcEnable));
        const auto line = mtcStatusLine (enabled, bridge.openMidiPort.load() > 0, portTextShown());
        g.setColour (juce::Colour (line.argb));
        g.setFont (bold (13.0f));
        fittedText (g, line.text, { 43, 449, 268, 27 }, juce::Justification::centredLeft);
    }

    // Each output's offset in frames, beside the fields that set it.
    g.setColour (juce::Colour (0xFFE0BE7C));
    // These captions are right-aligned so that they end next to their fields. The trim captions
    // start at x = 628, just past the status line and the hint, which both end at 624.
    g.setFont (bold (12.0f));
    plainText (g, "OFFSET  ART-NET", { 316.0f, 448.0f, 128.0f, 26.0f }, juce::Justification::centredRight);
    plainText (g, "MTC", { 522.0f, 448.0f, 36.0f, 26.0f }, juce::Justification::centredRight);
    // And each output's trim in ms, under the MIDI ports' button.
    plainText (g, "TRIM  ART-NET", { 628.0f, 484.0f, 105.0f, 23.0f }, juce::Justification::centredRight);
    plainText (g, "MTC", { 628.0f, 511.0f, 105.0f, 23.0f }, juce::Justification::centredRight);

    g.setColour (juce::Colour (0xFF859EBB));
    g.setFont (regular (12.0f));
    fittedText (g, mtcRoutesHint(), { 44, 511, 580, 23 }, juce::Justification::centredLeft);
}
