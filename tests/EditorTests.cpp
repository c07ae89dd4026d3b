/*
 * Checks the editor window and its status texts against a processor that runs no audio: the tests
 * write parameters and status fields straight into the processor, then read back control contents,
 * stored values or pixels. Editor tests share a fixture that owns the processor harness and at
 * most one open editor, and call the editor's update methods or control callbacks themselves
 * instead of waiting for a timer or real input. The text tests need no window and compare strings
 * and colours from free functions. The last test paints just the areas the editor reports as
 * changed over an older picture and compares the result with a full repaint.
 */
#include "ProcessorHarness.h"
#include "editor/MonitorEditor.h"
#include "editor/MonitorTexts.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The harness and the fake MIDI device list live as long as one test, so parameters and devices
// set before open() are what the new editor finds when it is built.
struct EditorFixture : testing::Test
{
    ProcessorHarness h;
    // Declared after h, so it is also destroyed before the processor it was built on.
    std::unique_ptr<MonitorEditor> editor;

    // Replaces an editor that is already open. The reset comes first because make_unique would
    // otherwise build the new editor while the old one still existed on the same processor.
    // References from an earlier open() dangle after this call.
    MonitorEditor& open()
    {
        editor.reset();
        editor = std::make_unique<MonitorEditor> (h.p());
        return *editor;
    }

    void TearDown() override { editor.reset(); }

    // Reads the parameter in its own units, not as the 0 to 1 value a host sees, so MTC_PORT 3
    // comes back as 3.0. The id must exist, since JUCE returns a null pointer for an unknown one
    // and it is dereferenced here.
    float value (const char* id) { return h.p().parameters.getRawParameterValue (id)->load(); }

    // Renders the whole editor at scale 1, so pixel coordinates in the image equal component
    // coordinates in the layout. A PNG copy is written when the environment variable names a
    // folder; the returned image is the same either way.
    juce::Image snapshot (const char* name)
    {
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        if (auto dir = juce::SystemStats::getEnvironmentVariable ("ORVO_TEST_ARTEFACTS", {}); dir.isNotEmpty())
        {
            juce::File folder (dir);
            folder.createDirectory();
            auto file = folder.getChildFile (juce::String (name) + ".png");
            // A JUCE FileOutputStream opens an existing file at its end, so without the delete a
            // second run would append its PNG after the old one.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        return image;
    }
};

// Counts the general "something changed" notices from the processor. Parameter changes arrive
// through the other callback and are left out, so the count shows how often a value that is not a
// parameter was reported.
struct Counter : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
};

// Sum of the differences in red, green and blue, from 0 to 765; alpha is ignored. For example
// 0xFFFF6F74 and 0xFFFF716F differ by 0 + 2 + 5 = 7, so the two reds match each other at the
// tolerances used here and have to be told apart by the area searched.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

// True when some pixel inside the area is within `tolerance` of the colour.
bool hasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    // getBottom() and getRight() lie one past the last pixel, hence the strict comparisons. An
    // empty area has no pixels and gives false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                return true;
    return false;
}
} // namespace

TEST_F (EditorFixture, ControlsAndLayout)
{
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 850);
    EXPECT_EQ (e.getHeight(), 548);
    EXPECT_FALSE (e.isResizable());

    // Positions are relative to the editor, which the parent check below confirms: a control moved
    // into a nested component would keep its numbers but sit elsewhere on screen.
    const std::pair<juce::Component*, juce::Rectangle<int>> bounds[] = {
        { &e.freewheelSlider, { 192, 345, 298, 32 } },   { &e.outputModeBox, { 650, 345, 169, 32 } },
        { &e.artNetToggle, { 40, 404, 183, 29 } },       { &e.ipAddressEditor, { 220, 406, 151, 27 } },
        { &e.artNetPortSlider, { 380, 406, 75, 27 } },   { &e.mtcToggle, { 467, 404, 94, 28 } },
        { &e.mtcPortBox, { 563, 406, 252, 27 } },        { &e.refreshPortsButton, { 645, 448, 168, 26 } },
        { &e.artNetOffsetEditor, { 448, 448, 70, 26 } }, { &e.mtcOffsetEditor, { 562, 448, 70, 26 } },
        { &e.artNetTrimEditor, { 737, 484, 76, 23 } },   { &e.mtcTrimEditor, { 737, 511, 76, 23 } },
    };
    for (const auto& [component, rect] : bounds)
    {
        EXPECT_EQ (component->getBounds(), rect);
        EXPECT_TRUE (component->isVisible());
        EXPECT_EQ (component->getParentComponent(), &e);
    }
    // Children in the order they were added.
    EXPECT_EQ (e.getChildComponent (0), &e.freewheelSlider);
    // The eighth control of the table above, so index 7. In JUCE the order of children is also the
    // drawing order, later ones on top.
    EXPECT_EQ (e.getChildComponent (7), &e.refreshPortsButton);

    EXPECT_EQ (e.outputModeBox.getNumItems(), 3);
    EXPECT_EQ (e.outputModeBox.getItemText (0), "MUTED  (SAFE)");
    // Ids are one more than the index, because a JUCE combo box keeps id 0 for "nothing selected".
    // The third item therefore has id 3.
    EXPECT_EQ (e.outputModeBox.getItemId (2), 3);
    EXPECT_EQ (e.artNetToggle.getButtonText(), "ART-NET TC  [UDP 6454]");
    EXPECT_EQ (e.mtcToggle.getButtonText(), "MTC OUT");
    EXPECT_EQ (e.refreshPortsButton.getButtonText(), "REFRESH MIDI PORTS");
    EXPECT_EQ (e.freewheelSlider.getTextFromValue (e.freewheelSlider.getValue()), "500 ms");
    EXPECT_EQ (e.freewheelSlider.getMaximum(), 2000.0);
    EXPECT_EQ (e.artNetPortSlider.getMinimum(), 1024.0);
    EXPECT_EQ (e.ipAddressEditor.getText(), "127.0.0.1");
    EXPECT_EQ (e.outputModeBox.getText(), "MUTED  (SAFE)");
}

TEST_F (EditorFixture, TheArtNetLabelNamesThePortInUse)
{
    h.set ("ART_PORT", 7000.0f);
    auto& e = open();
    EXPECT_EQ (e.artNetToggle.getButtonText(), "ART-NET TC  [UDP 7000]");
    h.set ("ART_PORT", 6455.0f); // set by a host or the settings file while the window is open
    // The button text is built from the port number, so it has to be refreshed after a change that
    // did not come from the editor's own slider.
    e.showArtNetPort();
    EXPECT_EQ (e.artNetToggle.getButtonText(), "ART-NET TC  [UDP 6455]");
}

TEST (EditorText, TheMtcHintNamesRoutesThatExistHere)
{
    const auto hint = mtcRoutesHint();
#if JUCE_WINDOWS
    EXPECT_TRUE (hint.contains ("loopMIDI")) << hint;
#else
    EXPECT_FALSE (hint.contains ("loopMIDI")) << hint;
#endif
#if JUCE_LINUX
    EXPECT_TRUE (hint.contains ("JACK MIDI")) << hint;
#endif
}

TEST_F (EditorFixture, ShowsTheCurrentOutputModeAtOnce)
{
    // Set before the editor exists, so the box must take its first text from the parameter and not
    // from a later change notice.
    h.set ("OUTMODE", 2.0f);
    EXPECT_EQ (open().outputModeBox.getText(), "REGEN LTC");
}

// The rows run in order on one open editor, so a refused entry is expected to bring back the
// address that the last accepted row left.
TEST_F (EditorFixture, AddressFieldCommits)
{
    auto& e = open();
    Counter counter;
    h.p().addListener (&counter);

    struct Case
    {
        const char* typed;
        bool viaReturn;
        const char* shown;
        uint32_t stored;
        int reports;
    };
    const Case cases[] = {
        { " 192.168.001.020 ", true, "192.168.1.20", 0xC0A80114u, 1 },
        { "192.168.1", false, "192.168.1.20", 0xC0A80114u, 0 },
        { "300.1.1.1", true, "192.168.1.20", 0xC0A80114u, 0 },
        { "0.0.0.0", false, "192.168.1.20", 0xC0A80114u, 0 },
        { "10.1.2.3", false, "10.1.2.3", 0x0A010203u, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        counter.changes = 0;
        // False keeps setText from sending a change notice, so what happens next comes from the
        // commit callback called below.
        e.ipAddressEditor.setText (c.typed, false);
        if (c.viaReturn)
            e.ipAddressEditor.onReturnKey();
        else
            e.ipAddressEditor.onFocusLost();
        EXPECT_EQ (e.ipAddressEditor.getText(), c.shown);
        EXPECT_EQ (h.p().outputBridge.destinationAddress.load(), c.stored);
        EXPECT_EQ (counter.changes, c.reports);
    }

    // Typed but not committed is not stored.
    e.ipAddressEditor.setText ("10.9.9.9", false);
    EXPECT_EQ (h.p().outputBridge.destinationAddress.load(), 0x0A010203u);
    // The counter is a local and dies before the processor, which would be left with a dangling
    // listener.
    h.p().removeListener (&counter);
}

TEST_F (EditorFixture, OffsetFieldsCommitWholeFramesAndShowWhatIsSet)
{
    auto& e = open();
    const auto offset = [this] (const char* id) { return ParameterRead::offsetFrames (ParameterRead::raw (h.p().parameters, id)); };
    EXPECT_EQ (e.artNetOffsetEditor.getText(), "0");
    EXPECT_EQ (e.mtcOffsetEditor.getText(), "0");

    struct Case
    {
        const char* typed;
        const char* shown;
        int stored;
    };
    // The sign is shown except for zero, which has no plus. Refused entries (2592001, a number
    // followed by a letter, an empty field) put back the last accepted value, so those rows repeat
    // -2592000. An empty field is thus not read as zero.
    const Case cases[] = {
        { "+3", "+3", 3 },
        { "-2", "-2", -2 },
        { "90000", "+90000", 90000 },
        { "-2592000", "-2592000", -2592000 },
        { "2592001", "-2592000", -2592000 },
        { "3f", "-2592000", -2592000 },
        { "", "-2592000", -2592000 },
        { "0", "0", 0 },
    };
    // Both fields go through the same rows. The final "0" leaves each parameter at zero, which the
    // colour check after the loop relies on for the Art-Net field.
    for (auto [field, id] : { std::pair { &e.artNetOffsetEditor, "ART_OFFSET" }, std::pair { &e.mtcOffsetEditor, "MTC_OFFSET" } })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << id << " " << c.typed);
            field->setText (c.typed, false);
            field->onReturnKey();
            EXPECT_EQ (offset (id), c.stored);
            EXPECT_EQ (field->getText(), c.shown);
        }

    // Set elsewhere (the command line, a settings file read again): shown at the next tick, in
    // orange while it is not zero.
    h.set ("MTC_OFFSET", -5.0f);
    e.showOffsets();
    EXPECT_EQ (e.mtcOffsetEditor.getText(), "-5");
    EXPECT_EQ (e.mtcOffsetEditor.findColour (juce::TextEditor::textColourId), juce::Colour (0xFFFFA537));
    EXPECT_EQ (e.artNetOffsetEditor.findColour (juce::TextEditor::textColourId), juce::Colour (0xFFFFFFFF));
}

TEST_F (EditorFixture, TrimFieldsCommitWholeMillisecondsAndShowWhatIsSet)
{
    auto& e = open();
    const auto trim = [this] (const char* id) { return ParameterRead::trimMs (ParameterRead::raw (h.p().parameters, id)); };
    EXPECT_EQ (e.artNetTrimEditor.getText(), "0 ms");
    EXPECT_EQ (e.mtcTrimEditor.getText(), "0 ms");

    struct Case
    {
        const char* typed;
        const char* shown;
        int stored;
    };
    // The unit may be left out or typed with or without a space, and the field adds it back on
    // commit. "5 s" is refused and not cut down to 5, and 1001 is refused and not limited to 1000,
    // so the field returns to -1000 ms.
    const Case cases[] = {
        { "+5", "+5 ms", 5 },          { "-3 ms", "-3 ms", -3 },     { "12ms", "+12 ms", 12 },  { "-1000", "-1000 ms", -1000 },
        { "1001", "-1000 ms", -1000 }, { "5 s", "-1000 ms", -1000 }, { "", "-1000 ms", -1000 }, { "0", "0 ms", 0 },
    };
    for (auto [field, id] : { std::pair { &e.artNetTrimEditor, "ART_TRIM_MS" }, std::pair { &e.mtcTrimEditor, "MTC_TRIM_MS" } })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << id << " " << c.typed);
            field->setText (c.typed, false);
            field->onReturnKey();
            EXPECT_EQ (trim (id), c.stored);
            EXPECT_EQ (field->getText(), c.shown);
        }
    // A trim does not touch the offset in frames beside it, nor the other output's trim.
    e.artNetTrimEditor.setText ("-7", false);
    // Both trims are zero after the loop, so a commit that reached the wrong parameter would show
    // up in one of the checks below.
    e.artNetTrimEditor.onReturnKey();
    EXPECT_EQ (trim ("ART_TRIM_MS"), -7);
    EXPECT_EQ (trim ("MTC_TRIM_MS"), 0);
    EXPECT_EQ (ParameterRead::offsetFrames (ParameterRead::raw (h.p().parameters, "ART_OFFSET")), 0);

    h.set ("MTC_TRIM_MS", 20.0f);
    // The same call refreshes the trim fields as well as the offsets.
    e.showOffsets();
    EXPECT_EQ (e.mtcTrimEditor.getText(), "+20 ms");
    EXPECT_EQ (e.mtcTrimEditor.findColour (juce::TextEditor::textColourId), juce::Colour (0xFFFFA537));
}

TEST_F (EditorFixture, PortListForDeviceCounts)
{
    // No device, a few, and more than the box lists.
    for (int count : { 0, 3, 40 })
    {
        SCOPED_TRACE (count);
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add ("Port " + juce::String (i + 1));
        // The devices are in place before the editor is built, and the port is back at 0 so that
        // each pass starts with "off" selected.
        h.midi.setDevices (names);
        h.set ("MTC_PORT", 0.0f);
        auto& e = open();

        // The list stops at 32 devices, and the "off" entry comes on top: 40 devices give 33
        // items.
        const int listed = std::min (count, 32);
        ASSERT_EQ (e.mtcPortBox.getNumItems(), listed + 1);
        EXPECT_EQ (e.mtcPortBox.getItemText (0), "OFF / NO MIDI PORT");
        EXPECT_EQ (e.mtcPortBox.getItemId (0), 1);
        for (int p = 0; p < listed; ++p)
        {
            // Device p, counted from 0, sits at index p + 1 and has id p + 2, because index 0 and
            // id 1 belong to "off". The MTC_PORT value for it is p + 1, one less than the id.
            EXPECT_EQ (e.mtcPortBox.getItemId (p + 1), p + 2);
            EXPECT_EQ (e.mtcPortBox.getItemText (p + 1), names[p]);
        }
        EXPECT_EQ (e.mtcPortBox.getSelectedId(), 1);
    }

    // With 40 devices, MTC_PORT 32 selects the 32nd.
    h.set ("MTC_PORT", 32.0f);
    // Uses the editor left open by the last pass. Value 32 selects id 33, which is names[31],
    // without a refresh of the list.
    EXPECT_EQ (editor->mtcPortBox.getText(), "Port 32");
}

// A saved output that is gone is named on the MTC line until another one is chosen.
TEST_F (EditorFixture, AMissingSavedPortIsNamed)
{
    h.midi.setDevices ({ "Loop A" });
    // Set before the editor opens, while MTC_PORT has not been set by this test. Choosing a port
    // below makes the shown text follow the parameter again.
    h.p().missingMtcPort = "JACK: Orvo LTC Monitor MTC";
    h.set ("MTC_ENABLE", 1.0f);
    auto& e = open();
    EXPECT_EQ (e.portTextShown(), "JACK: Orvo LTC Monitor MTC (MISSING)");
    EXPECT_EQ (mtcStatusLine (true, false, e.portTextShown()).text, "MTC: PORT NOT OPEN  |  JACK: Orvo LTC Monitor MTC (MISSING)");
    h.set ("MTC_PORT", 1.0f);
    EXPECT_EQ (e.portTextShown(), "Loop A");
}

TEST_F (EditorFixture, PortBindingIsOneToOne)
{
    h.midi.setDevices ({ "A", "B", "C" });
    auto& e = open();

    // The synchronous notification runs the box's change handling before the call returns, so the
    // parameter can be read on the next line. Id 4 is device C, value 3.
    e.mtcPortBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (value ("MTC_PORT"), 3.0f);
    e.mtcPortBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (value ("MTC_PORT"), 0.0f);

    h.set ("MTC_PORT", 2.0f); // automation
    // The other direction: value 2 becomes id 3. The value is read again afterwards to show that
    // updating the box did not write something else back.
    EXPECT_EQ (e.mtcPortBox.getSelectedId(), 3);
    EXPECT_EQ (e.mtcPortBox.getText(), "B");
    EXPECT_EQ (value ("MTC_PORT"), 2.0f);

    // A port beyond the devices shows "off" and keeps its value, through refreshes too.
    h.midi.setDevices ({ "A", "B" });
    h.set ("MTC_PORT", 3.0f);
    e.refreshMidiPorts();
    EXPECT_EQ (e.mtcPortBox.getSelectedId(), 1);
    EXPECT_EQ (value ("MTC_PORT"), 3.0f);

    h.midi.setDevices ({ "A", "B", "C" });
    // The value 3 was kept while device C was gone, so refreshing the list is enough to select it
    // again.
    e.refreshPortsButton.onClick();
    EXPECT_EQ (e.mtcPortBox.getText(), "C");
    EXPECT_EQ (value ("MTC_PORT"), 3.0f);
}

// One editor goes through the states in sequence, and each picture inherits what the previous
// steps stored. Steps that would disturb later pictures are undone, as with the audio input text.
TEST_F (EditorFixture, PicturesOfTheStates)
{
    const juce::Colour background (0xFF0A132B), badge (0xFFFF9525), panel (0xFF1C2B4F);
    // Areas in editor coordinates, searched for a colour because text edges are blended and the
    // exact pixels of a glyph are not fixed. Flat surfaces are probed at single pixels instead.
    const juce::Rectangle<int> stateArea { 46, 277, 290, 32 }, timecodeArea { 48, 156, 753, 102 };
    const juce::Rectangle<int> countdownArea { 290, 279, 225, 30 }, mtcLine { 43, 449, 594, 27 };

    auto& p = h.p();
    auto& e = open();

    // No signal before prepare.
    auto image = snapshot ("no-signal");
    EXPECT_EQ (image.getPixelAt (845, 2), background);
    EXPECT_EQ (image.getPixelAt (178, 58), badge);
    EXPECT_EQ (image.getPixelAt (40, 200), panel);
    EXPECT_TRUE (hasColour (image, stateArea, juce::Colour (0xFFFF6F74)));
    EXPECT_TRUE (hasColour (image, timecodeArea, juce::Colour (0xFF6A7E98)));
    EXPECT_FALSE (hasColour (image, timecodeArea, juce::Colour (0xFFFFCF38)));
    EXPECT_EQ (image.getPixelAt (78, 115), background); // no glow (the logo is transparent here)
    EXPECT_FALSE (hasColour (image, countdownArea, juce::Colour (0xFFFFD181)));

    // No signal, with something on the input that cannot be read: said in the countdown's place.
    p.inputLevel.store (0.0126f);
    // A level of 0.0126 is about -38 dBFS. The state stays "no signal", so its red label must
    // still be there beside the note.
    image = snapshot ("no-signal-unread-input");
    EXPECT_TRUE (hasColour (image, stateArea, juce::Colour (0xFFFF6F74)));
    EXPECT_TRUE (hasColour (image, countdownArea, juce::Colour (0xFFFFD181)));

    // What the app listens to under the subtitle; a device that does not run, in red. In a
    // plug-in host (nothing reported) nothing is drawn there.
    const juce::Rectangle<int> inputLine { 436, 115, 390, 34 };
    const juce::Colour inputBlue (0xFF8AB5D9), failedRed (0xFFFF5C6C);
    // Nothing has been reported yet, so neither colour may appear. This makes the positive checks
    // below meaningful, since they cannot be met by something that is there anyway.
    EXPECT_FALSE (hasColour (image, inputLine, inputBlue, 12) || hasColour (image, inputLine, failedRed, 12));
    p.audioInput = { "JACK 'Card': capture_FL, capture_FR", false };
    e.repaint();
    image = snapshot ("audio-input");
    EXPECT_TRUE (hasColour (image, inputLine, inputBlue, 12));
    EXPECT_FALSE (hasColour (image, inputLine, failedRed, 12));
    p.audioInput = { "no JACK server runs (start one, or choose another device in Options, Audio/MIDI Settings)", true };
    image = snapshot ("no-audio-device");
    EXPECT_TRUE (hasColour (image, inputLine, failedRed, 12));
    p.audioInput = {};

    // Locked with a timecode.
    p.syncState.store (1);
    p.ltcSeen.store (true);
    p.displayFrameIndex.store (toFrameIndex ({ 10, 20, 30, 12 }));
    p.hostSampleRate.store (48000.0);
    image = snapshot ("locked");
    EXPECT_TRUE (hasColour (image, stateArea, juce::Colour (0xFF41EBA0)));
    EXPECT_TRUE (hasColour (image, timecodeArea, juce::Colour (0xFFFFCF38), 8));
    // The glow is blended over the background, so it is compared with it and not with a fixed
    // colour. The background's red is 10, so the pixel must be above 50.
    EXPECT_GT (image.getPixelAt (78, 115).getRed(), background.getRed() + 40); // red glow
    EXPECT_FALSE (hasColour (image, countdownArea, juce::Colour (0xFFFFD181)));

    // Freewheel with its countdown.
    p.syncState.store (2);
    p.freewheelRemainingMs.store (37);
    image = snapshot ("freewheel");
    EXPECT_TRUE (hasColour (image, stateArea, juce::Colour (0xFFFFBF41)));
    EXPECT_TRUE (hasColour (image, countdownArea, juce::Colour (0xFFFFD181)));
    const auto glow = image.getPixelAt (78, 115);
    EXPECT_GT (glow.getRed(), background.getRed() + 30);
    // Green tells the two glows apart: the background has 19 there, so this one must exceed 29.
    EXPECT_GT (glow.getGreen(), background.getGreen() + 10); // orange, not red

    // MTC enabled, a port chosen, not open.
    h.midi.setDevices ({ "Loop A" });
    // The box has to list the device before MTC_PORT 1 is set, so that the port text has a name to
    // show.
    e.refreshMidiPorts();
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    image = snapshot ("mtc-not-open");
    EXPECT_TRUE (hasColour (image, mtcLine, juce::Colour (0xFFFF716F), 12));
    EXPECT_FALSE (hasColour (image, mtcLine, juce::Colour (0xFF45E193), 12));

    // The bridge opened the port.
    p.outputBridge.openMidiPort.store (1);
    // No real port is opened. The status line goes by this number, which is the same as the chosen
    // MTC_PORT, so the green text replaces the red one.
    image = snapshot ("mtc-open");
    EXPECT_TRUE (hasColour (image, mtcLine, juce::Colour (0xFF45E193), 12));
    EXPECT_FALSE (hasColour (image, mtcLine, juce::Colour (0xFFFF716F), 12));
}

TEST (EditorText, StateWordsAndMtcLine)
{
    const struct
    {
        SyncState state;
        const char* text;
        uint32_t argb;
    } states[] = { { SyncState::Locked, "LTC LOCKED", 0xFF41EBA0 },
                   { SyncState::Freewheel, "FREEWHEEL", 0xFFFFBF41 },
                   { SyncState::NoSignal, "NO SIGNAL", 0xFFFF6F74 } };
    for (const auto& row : states)
    {
        const auto label = syncStateLabel (row.state);
        EXPECT_EQ (label.text, row.text);
        EXPECT_EQ (label.argb, row.argb) << row.text;
    }

    // An empty port name is replaced by "NO PORT SELECTED"; the other rows show the name as given.
    const struct
    {
        bool enabled, open;
        const char* port;
        const char* text;
        uint32_t argb;
    } lines[] = { { false, false, "", "MTC: DISABLED  |  NO PORT SELECTED", 0xFFB1C1D2 },
                  { true, false, "Loop A", "MTC: PORT NOT OPEN  |  Loop A", 0xFFFF716F },
                  { true, true, "Loop A", "MTC: OUTPUT OPEN  |  Loop A", 0xFF45E193 } };
    for (const auto& row : lines)
    {
        const auto line = mtcStatusLine (row.enabled, row.open, row.port);
        EXPECT_EQ (line.text, row.text);
        EXPECT_EQ (line.argb, row.argb) << row.text;
    }
}

TEST (EditorText, AnInputThatCannotBeReadIsToldFromAnEmptyOne)
{
    // The level is turned into decibels and rounded: 20 * log10(0.0126) is -37.99, shown as -38,
    // while 0.0004 is about -68 and stays below the floor. Levels above full scale are shown as 0
    // dBFS, and NaN gives no note. Locked and freewheel give none even at a high level, since the
    // input is then being read.
    const struct
    {
        SyncState state;
        float level;
        const char* note;
    } rows[] = {
        { SyncState::NoSignal, 0.0f, "" },
        { SyncState::NoSignal, 0.0004f, "" }, // below the floor noise stays under (-66 dBFS)
        { SyncState::NoSignal, 0.0126f, "input -38 dBFS, not read" },
        { SyncState::NoSignal, 1.0f, "input 0 dBFS, not read" },
        { SyncState::NoSignal, 3.0f, "input 0 dBFS, not read" },
        { SyncState::NoSignal, std::numeric_limits<float>::quiet_NaN(), "" },
        { SyncState::Locked, 0.5f, "" },
        { SyncState::Freewheel, 0.5f, "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (inputLevelNote (row.state, row.level), row.note) << row.level;
}

TEST (EditorText, CountersPastTheSignedLimitStayPositive)
{
    EXPECT_EQ (outputStatusLine (0, 0, false, 0), "Art-Net: 0 packets  |  MTC: 0 messages  |  MIDI output: OFF  |  dropped: 0");
    // 2147483648 is one more than a signed 32-bit integer holds, and 4294967295 is the largest
    // unsigned one. Formatted as signed they would read -2147483648 and -1.
    EXPECT_EQ (outputStatusLine (2147483648u, 4294967295u, true, 7),
               "Art-Net: 2147483648 packets  |  MTC: 4294967295 messages  |  MIDI output: OPEN  |  dropped: 7");
}

// Guards the partial repaint: if something on screen changes outside the areas the editor reports,
// stale pixels stay in onScreen and differ from a full paint.
TEST_F (EditorFixture, RepaintingOnlyWhatChangedShowsTheSamePicture)
{
    auto& p = h.p();
    auto& e = open();
    h.midi.setDevices ({ "Loop A" });
    e.refreshMidiPorts();

    const auto fullPaint = [&]
    {
        // The software image type is asked for explicitly so that both pictures come from the same
        // renderer and can be compared bit by bit.
        juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        e.paintEntireComponent (g, true);
        return image;
    };
    // The renderer caches glyphs once drawn and a cached glyph can differ from the first
    // drawing of it in the last bit, so every picture is drawn once before it is compared.
    fullPaint();
    auto onScreen = fullPaint();
    // Each call reports what changed since the previous one, so it must be made once per step.
    // This first call also sets the starting point for the steps below.
    EXPECT_EQ (e.takeChangedAreas().getBounds(), e.getLocalBounds()); // the first tick paints everything

    // The steps build on each other and their order matters: "next frame" changes one frame of a
    // locked display, and "nothing" has to follow a step whose changes were already taken.
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "locked",
          [&]
          {
              p.syncState.store (1);
              p.ltcSeen.store (true);
              p.displayFrameIndex.store (toFrameIndex ({ 10, 20, 30, 12 }));
              p.hostSampleRate.store (48000.0);
          } },
        { "next frame",
          [&] {
              p.displayFrameIndex.store (toFrameIndex ({ 10, 20, 30, 13 }));
          } },
        { "counters",
          [&]
          {
              p.outputBridge.artNetPacketsSent.store (4294967295u);
              p.outputBridge.mtcMessagesSent.store (8);
          } },
        { "freewheel",
          [&]
          {
              p.syncState.store (2);
              // The next step drops this from 1037 to 12, so the reported area must also cover
              // what the longer text leaves behind.
              p.freewheelRemainingMs.store (1037);
          } },
        { "countdown", [&] { p.freewheelRemainingMs.store (12); } },
        { "drop-frame",
          [&]
          {
              p.syncState.store (1);
              p.displayFrameRate.store (static_cast<uint8_t> (FrameRate::fps2997DropFrame));
              p.displayFrameIndex.store (1800);
          } },
        { "mtc open",
          [&]
          {
              h.set ("MTC_ENABLE", 1.0f);
              h.set ("MTC_PORT", 1.0f);
              p.outputBridge.openMidiPort.store (1);
          } },
        { "host rate", [&] { p.hostSampleRate.store (96000.0); } },
        { "audio input",
          [&] {
              p.audioInput = { "JACK 'Card': capture_FL, capture_FR", false };
          } },
        { "no audio",
          [&] {
              p.audioInput = { "no JACK server runs (start one, or choose another device in Options)", true };
          } },
        { "no signal",
          [&]
          {
              p.syncState.store (0);
              p.freewheelRemainingMs.store (0);
              p.outputBridge.openMidiPort.store (0);
          } },
        { "nothing", [] {} },
    };
    for (const auto& [name, change] : steps)
    {
        SCOPED_TRACE (name);
        change();
        // Thrown away: it draws glyphs that are new in this step once, before the two pictures
        // under comparison use them.
        fullPaint();
        const auto areas = e.takeChangedAreas();
        // A control repaints itself when its value changes (here the MTC switch and the port box);
        // the window paints what is dirty at once, as one region.
        auto repainted = areas;
        if (std::string (name) == "mtc open")
            for (auto* control : { static_cast<juce::Component*> (&e.mtcToggle), static_cast<juce::Component*> (&e.mtcPortBox) })
                repainted.add (control->getBounds());
        if (!repainted.isEmpty())
        {
            // onScreen still holds the previous step's picture. Clipping to the reported region
            // leaves the rest of it as it was, just as a window would, and the graphics context
            // ends with this block, before the pixels are read.
            juce::Graphics g (onScreen);
            g.reduceClipRegion (repainted);
            e.paintEntireComponent (g, true);
        }
        const auto expected = fullPaint();
        int differing = 0;
        juce::Rectangle<int> where;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                if (onScreen.getPixelAt (x, y) != expected.getPixelAt (x, y))
                {
                    // The count and the enclosing rectangle make a failure readable: the message
                    // names the region that was missed.
                    ++differing;
                    where = where.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : where.getUnion ({ x, y, 1, 1 });
                }
        EXPECT_EQ (differing, 0) << where.toString();

        // Sums the editor's own areas, without the two controls added above. If areas overlapped,
        // the shared part would count twice, which can only make the limit below stricter.
        int64_t painted = 0;
        for (const auto& area : areas)
            painted += (int64_t) area.getWidth() * area.getHeight();
        if (std::string (name) == "next frame")
        {
            // The window has 850 * 548 = 465800 pixels, so at most 155266 may be painted for a new
            // frame.
            EXPECT_LT (painted * 3, (int64_t) e.getWidth() * e.getHeight()) << "a locked tick paints under a third of the window";
        }
        if (std::string (name) == "nothing")
        {
            // With no change since the last call the editor must ask for no painting at all,
            // otherwise an idle window would keep redrawing.
            EXPECT_EQ (painted, 0);
        }
    }
}
