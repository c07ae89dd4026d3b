#include "ProcessorHarness.h"
#include "SetParameter.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace
{
struct StateFixture : testing::Test
{
    ProcessorHarness h;
    MonitorProcessor& p = h.p();

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (const juce::MemoryBlock& block) { p.setStateInformation (block.getData(), (int) block.getSize()); }

    float value (const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    void changeEverything()
    {
        h.set ("FW_MS", 1234.0f);
        h.set ("OUTMODE", 2.0f);
        h.set ("ART_ENABLE", 1.0f);
        h.set ("MTC_ENABLE", 1.0f);
        h.set ("ART_PORT", 7000.0f);
        h.set ("MTC_PORT", 5.0f);
        h.set ("ART_OFFSET", -2592000.0f); // the ends of the range, exact through a save
        h.set ("MTC_OFFSET", 2591999.0f);
        h.set ("ART_TRIM_MS", -1000.0f);
        h.set ("MTC_TRIM_MS", 7.0f);
        h.set ("SOURCE", 2.0f);
        h.set ("BACKUP", 1.0f);
        h.set ("BACKUP_MS", 60000.0f);
        p.outputBridge.destinationAddress.store (0x0A000005u);
        p.inputChoice = { "USB MIDI: Port 1", 0x7F000002u, 7000, 0x0A000007u };
    }

    void expectChanged()
    {
        EXPECT_EQ (value ("FW_MS"), 1234.0f);
        EXPECT_EQ (value ("OUTMODE"), 2.0f);
        EXPECT_EQ (value ("ART_ENABLE"), 1.0f);
        EXPECT_EQ (value ("MTC_ENABLE"), 1.0f);
        EXPECT_EQ (value ("ART_PORT"), 7000.0f);
        EXPECT_EQ (value ("MTC_PORT"), 5.0f);
        EXPECT_EQ (value ("ART_OFFSET"), -2592000.0f);
        EXPECT_EQ (value ("MTC_OFFSET"), 2591999.0f);
        EXPECT_EQ (value ("ART_TRIM_MS"), -1000.0f);
        EXPECT_EQ (value ("MTC_TRIM_MS"), 7.0f);
        EXPECT_EQ (value ("SOURCE"), 2.0f);
        EXPECT_EQ (value ("BACKUP"), 1.0f);
        EXPECT_EQ (value ("BACKUP_MS"), 60000.0f);
        EXPECT_EQ (p.outputBridge.destinationAddress.load(), 0x0A000005u);
        EXPECT_TRUE (p.inputChoice == (MonitorProcessor::InputChoice { "USB MIDI: Port 1", 0x7F000002u, 7000, 0x0A000007u }));
    }

    void expectDefaults()
    {
        EXPECT_EQ (value ("FW_MS"), 500.0f);
        EXPECT_EQ (value ("OUTMODE"), 0.0f);
        EXPECT_EQ (value ("ART_ENABLE"), 0.0f);
        EXPECT_EQ (value ("MTC_ENABLE"), 0.0f);
        EXPECT_EQ (value ("ART_PORT"), 6454.0f);
        EXPECT_EQ (value ("MTC_PORT"), 0.0f);
        EXPECT_EQ (value ("ART_OFFSET"), 0.0f);
        EXPECT_EQ (value ("MTC_OFFSET"), 0.0f);
        EXPECT_EQ (p.outputBridge.destinationAddress.load(), 0x7F000001u);
    }

    static juce::MemoryBlock envelope (const juce::String& xml, int32_t lengthField)
    {
        juce::MemoryBlock block;
        const uint32_t magic = 0x21324356;
        block.append (&magic, 4);
        block.append (&lengthField, 4);
        block.append (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        const char zero = 0;
        block.append (&zero, 1);
        return block;
    }

    // An envelope around raw bytes, which no string class gets to normalise.
    static juce::MemoryBlock rawEnvelope (const std::string& text)
    {
        juce::MemoryBlock block;
        const uint32_t magic = 0x21324356;
        const auto length = (int32_t) text.size();
        block.append (&magic, 4);
        block.append (&length, 4);
        block.append (text.data(), text.size() + 1);
        return block;
    }

    // `offsets`: as saved since outputs have offsets; without them, as an earlier version saved.
    static juce::String validXml (const juce::String& root = "ORVO_LTC_MON", const juce::String& address = "10.0.0.5", bool offsets = true)
    {
        juce::String attr = address.isEmpty() ? juce::String() : " ARTNET_IP=\"" + address + "\"";
        if (offsets) // the newest settings: the offsets and trims, then the sources
            attr << " MTC_IN=\"USB MIDI: Port 1\" ARTNET_IN=\"127.0.0.2:7000\" ARTNET_IN_FROM=\"10.0.0.7\"";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + attr +
               "><PARAM id=\"FW_MS\" value=\"1234.0\"/><PARAM id=\"OUTMODE\" value=\"2.0\"/><PARAM id=\"ART_ENABLE\" value=\"1.0\"/>"
               "<PARAM id=\"MTC_ENABLE\" value=\"1.0\"/><PARAM id=\"ART_PORT\" value=\"7000.0\"/><PARAM id=\"MTC_PORT\" value=\"5.0\"/>" +
               (offsets ? "<PARAM id=\"ART_OFFSET\" value=\"-2592000.0\"/><PARAM id=\"MTC_OFFSET\" value=\"2591999.0\"/>"
                          "<PARAM id=\"ART_TRIM_MS\" value=\"-1000.0\"/><PARAM id=\"MTC_TRIM_MS\" value=\"7.0\"/>"
                          "<PARAM id=\"SOURCE\" value=\"2.0\"/><PARAM id=\"BACKUP\" value=\"1.0\"/><PARAM id=\"BACKUP_MS\" value=\"60000.0\"/>"
                        : "") +
               "</" + root + ">";
    }
};
} // namespace

TEST_F (StateFixture, SavedBlockLayout)
{
    const auto block = save();
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) length));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ORVO_LTC_MON");
    EXPECT_EQ (xml->getStringAttribute ("ARTNET_IP"), "127.0.0.1");
    EXPECT_EQ (xml->getNumChildElements(), 13);
    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");
}

TEST_F (StateFixture, RoundTripBringsEverythingBack)
{
    changeEverything();
    const auto saved = save();

    h.set ("FW_MS", 3.0f);
    h.set ("OUTMODE", 1.0f);
    h.set ("ART_ENABLE", 0.0f);
    h.set ("MTC_ENABLE", 0.0f);
    h.set ("ART_PORT", 2000.0f);
    h.set ("MTC_PORT", 1.0f);
    h.set ("ART_OFFSET", 3.0f);
    h.set ("MTC_OFFSET", -3.0f);
    h.set ("ART_TRIM_MS", 2.0f);
    h.set ("MTC_TRIM_MS", -2.0f);
    h.set ("SOURCE", 1.0f);
    h.set ("BACKUP", 0.0f);
    h.set ("BACKUP_MS", 5.0f);
    p.outputBridge.destinationAddress.store (0xC0A80001u);
    p.inputChoice = {};

    restore (saved);
    expectChanged();

    // A second save shows the address in use, also after a restore put it in the tree.
    p.outputBridge.destinationAddress.store (0x0A000006u);
    const auto again = save();
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) again.getData() + 8, (int) again.getSize() - 9).contains ("ARTNET_IP=\"10.0.0.6\""));
}

TEST_F (StateFixture, RefusedBlocksChangeNothing)
{
    const auto good = envelope (validXml(), validXml().getNumBytesAsUTF8());
    auto badMagic = good;
    static_cast<uint8_t*> (badMagic.getData())[0] ^= 0xFF;
    const auto withXml = [] (const juce::String& xml) { return envelope (xml, xml.getNumBytesAsUTF8()); };
    // The good text with one piece replaced by raw bytes, which no string class gets to normalise.
    const auto rawXml = [] (const std::string& piece, const std::string& bytes)
    {
        auto text = validXml().toStdString();
        text.replace (text.find (piece), piece.size(), bytes);
        return rawEnvelope (text);
    };

    // A truncated multi-byte sequence right before the end of an otherwise good block.
    auto badUtf8 = envelope (validXml(), validXml().getNumBytesAsUTF8() + 2);
    badUtf8.removeSection (badUtf8.getSize() - 1, 1);
    const uint8_t broken[] = { 0xFC, 0x31, 0x00 };
    badUtf8.append (broken, sizeof (broken));

    // Processing instructions among the elements once made the framework's parser loop
    // forever, also where a comment or an attribute value seems to hide them.
    const juce::String pi = "<?xml version=\"1.0\" en?>";

    std::vector<std::pair<std::string, juce::MemoryBlock>> refused = {
        { "bad magic", badMagic },
        { "zero length", envelope (validXml(), 0) },
        { "negative length", envelope (validXml(), -5) },
        { "bad xml", envelope ("<ORVO_LTC_MON><PARAM", 20) },
        { "foreign root", withXml (validXml ("OTHER_PLUGIN")) },
        { "cut short", envelope (validXml(), 30) },
        { "repeated attribute", withXml (validXml().replace ("value=\"7000.0\"", "value=\"80.0\" value=\"7000.0\"")) },
        { "malformed UTF-8", badUtf8 },
        { "exponent past any number", withXml (validXml().replace ("value=\"7000.0\"", "value=\"70e8888888888888\"")) },
        // Not the shortest form: an overlong "e" in a name, an overlong NUL, a surrogate, past U+10FFFF.
        // Not the shortest form: an overlong "e" in a name, an overlong NUL, a surrogate, past U+10FFFF.
        { "overlong letter", rawXml ("value=\"7000.0\"", "valu\xC1\xA5=\"7000.0\"") },
        { "overlong NUL", rawXml ("ARTNET_IP", "ARTNET_IP\xC0\x80x") },
        { "surrogate", rawXml ("ARTNET_IP=", "X=\"\xED\xA0\x80\" ARTNET_IP=") },
        { "past U+10FFFF", rawXml ("ARTNET_IP=", "X=\"\xF4\x90\x80\x80\" ARTNET_IP=") },
        { "instruction among elements", withXml (validXml().replace ("<PARAM id=\"OUTMODE\"", pi + "\n<PARAM id=\"OUTMODE\"")) },
        { "instruction in a value", withXml (validXml().replace ("value=\"1234.0\"", "value=\"1234.0" + pi + "\"")) },
        { "instruction behind a value that looks like a comment",
          withXml (validXml().replace ("value=\"1234.0\"", "value=\"<!--\"/>" + pi + "<PARAM id=\"X\" value=\"-->\"")) },
        { "unterminated declaration",
          withXml (validXml().replace ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"")) },
        { "another instruction first", withXml (" <?other?>" + validXml()) },
    };
    // Blocks of 1 to 8 bytes hold no length field to read: refused before anything is read
    // (each block is exactly that long, so a read past it shows under AddressSanitizer).
    for (size_t n = 1; n <= 8; ++n)
        refused.emplace_back (std::to_string (n) + " bytes", juce::MemoryBlock (good.getData(), n));

    for (const auto& [name, block] : refused)
    {
        SCOPED_TRACE (name);
        restore (block);
        expectDefaults();
    }
    p.setStateInformation (nullptr, 100);
    expectDefaults();
}

TEST_F (StateFixture, AcceptedVariants)
{
    // Text after a NUL is not read, however malformed (the framework's parser ran past the end on it).
    {
        ProcessorHarness fresh;
        auto block = envelope (validXml(), validXml().getNumBytesAsUTF8() + 40);
        const uint8_t rest[] = { 0x00, 0xFF, 0xFF, 0xF4, 0x3C, 0x21, 0x2D, 0x2D, 0xE2, 0x82 };
        block.append (rest, sizeof (rest));
        fresh.p().setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("FW_MS")->load(), 1234.0f);
    }

    // An over-long length field is cut to the block.
    restore (envelope (validXml(), 1 << 30));
    expectChanged();

    ProcessorHarness other;
    juce::MemoryBlock lower = envelope (validXml ("orvo_ltc_mon"), validXml ("orvo_ltc_mon").getNumBytesAsUTF8());
    other.p().setStateInformation (lower.getData(), (int) lower.getSize());
    EXPECT_EQ (other.p().parameters.getRawParameterValue ("FW_MS")->load(), 1234.0f);
    EXPECT_EQ (other.p().outputBridge.destinationAddress.load(), 0x0A000005u);
}

TEST_F (StateFixture, AStateFromBeforeOffsetsRestoresWithoutThem)
{
    ProcessorHarness fresh;
    const auto xml = validXml ("ORVO_LTC_MON", "10.0.0.5", false);
    const auto block = envelope (xml, xml.getNumBytesAsUTF8());
    fresh.p().setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("ART_PORT")->load(), 7000.0f);
    EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("ART_OFFSET")->load(), 0.0f);
    EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("MTC_OFFSET")->load(), 0.0f);
}

TEST_F (StateFixture, BadOrMissingAddressStillRestoresParameters)
{
    for (const char* address : { "", "0.0.0.0", "255.255.255.255", "300.1.1.1", "localhost" })
    {
        SCOPED_TRACE (address);
        ProcessorHarness fresh;
        const auto xml = validXml ("ORVO_LTC_MON", address);
        const auto block = envelope (xml, xml.getNumBytesAsUTF8());
        fresh.p().setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("ART_PORT")->load(), 7000.0f);
        EXPECT_EQ (fresh.p().outputBridge.destinationAddress.load(), 0x7F000001u);
    }
}

TEST_F (StateFixture, ValuesNoSettingAcceptsKeepThePreviousValueAndAreNamed)
{
    // Edited by hand or by another tool: each value out of range, fractional or not a number
    // keeps what the setting had (not the nearest end of its range), and is named with what the
    // setting accepts; the others are restored.
    restore (envelope (validXml(), validXml().getNumBytesAsUTF8()));
    const auto xml = validXml()
                         .replace ("id=\"OUTMODE\" value=\"2.0\"", "id=\"OUTMODE\" value=\"7\"")
                         .replace ("id=\"FW_MS\" value=\"1234.0\"", "id=\"FW_MS\" value=\"5000\"")
                         .replace ("id=\"ART_PORT\" value=\"7000.0\"", "id=\"ART_PORT\" value=\"80\"")
                         .replace ("id=\"MTC_PORT\" value=\"5.0\"", "id=\"MTC_PORT\" value=\"2.5\"")
                         .replace ("id=\"ART_ENABLE\" value=\"1.0\"", "id=\"ART_ENABLE\" value=\"0\"")
                         .replace ("id=\"MTC_ENABLE\" value=\"1.0\"", "id=\"MTC_ENABLE\" value=\"nan\"")
                         .replace ("id=\"MTC_OFFSET\" value=\"2591999.0\"", "id=\"MTC_OFFSET\" value=\"-3\"")
                         .replace ("ARTNET_IP=\"10.0.0.5\"", "ARTNET_IP=\"999.1.1.1\"");
    restore (envelope (xml, xml.getNumBytesAsUTF8()));
    EXPECT_EQ (value ("OUTMODE"), 2.0f);
    EXPECT_EQ (value ("FW_MS"), 1234.0f);
    EXPECT_EQ (value ("ART_PORT"), 7000.0f);
    EXPECT_EQ (value ("MTC_PORT"), 5.0f);
    EXPECT_EQ (value ("MTC_ENABLE"), 1.0f);
    EXPECT_EQ (p.outputBridge.destinationAddress.load(), 0x0A000005u);
    // Valid values beside them are taken.
    EXPECT_EQ (value ("ART_ENABLE"), 0.0f);
    EXPECT_EQ (value ("MTC_OFFSET"), -3.0f);
    EXPECT_EQ (
        p.stateProblems.joinIntoString ("\n"),
        juce::StringArray ({ "ARTNET_IP 999.1.1.1: expects an IPv4 address such as 2.0.0.10; kept 10.0.0.5",
                             "FW_MS 5000: expects a whole number from 0 to 2000; kept 1234",
                             "OUTMODE 7: expects 0 to 2 (MUTED, INPUT THRU, REGEN LTC); kept 2", "MTC_ENABLE nan: expects 0 or 1; kept 1",
                             "ART_PORT 80: expects a whole number from 1024 to 65535; kept 7000",
                             "MTC_PORT 2.5: expects a whole number from 0 to 32; kept 5" })
            .joinIntoString ("\n"));

    // A state that holds nothing wrong leaves no lines behind.
    restore (envelope (validXml(), validXml().getNumBytesAsUTF8()));
    EXPECT_TRUE (p.stateProblems.isEmpty()) << p.stateProblems.joinIntoString ("\n");
}

TEST_F (StateFixture, TheAddressIsInPlaceBeforeTheParametersChange)
{
    // A listener that reacts to a restored parameter already sees the restored address.
    struct AddressAtChange : juce::AudioProcessorValueTreeState::Listener
    {
        MonitorProcessor& processor;
        uint32_t seen = 0;
        explicit AddressAtChange (MonitorProcessor& p) : processor (p) {}
        void parameterChanged (const juce::String&, float) override { seen = processor.outputBridge.destinationAddress.load(); }
    } listener (p);
    p.parameters.addParameterListener ("ART_PORT", &listener);

    restore (envelope (validXml(), validXml().getNumBytesAsUTF8()));
    p.parameters.removeParameterListener ("ART_PORT", &listener);
    EXPECT_EQ (value ("ART_PORT"), 7000.0f);
    EXPECT_EQ (listener.seen, 0x0A000005u);
}

TEST_F (StateFixture, HandWrittenStatesAreAccepted)
{
    // What editors and other tools write: blanks, a newline or a byte-order mark before the
    // declaration, comments anywhere, also with "<?" inside them.
    const juce::String bom = juce::String::fromUTF8 ("\xEF\xBB\xBF");
    for (const auto& xml :
         { validXml(), " " + validXml(), "\n\n" + validXml(), bom + validXml(), "\t\r\n" + validXml(),
           validXml().replace ("<PARAM id=\"OUTMODE\"", "<!-- set by hand <?x?> -->\n<PARAM id=\"OUTMODE\""),
           "<!-- <?xml?> -->\n" + validXml().fromFirstOccurrenceOf ("?>", false, false),
           validXml().fromFirstOccurrenceOf ("?>", false, false), validXml().replace ("value=\"1234.0\"", "value=\"1.234e0003\""),
           validXml().replace ("<PARAM id=\"OUTMODE\"",
                               juce::String::fromUTF8 ("<!-- B\xC3\xBChne \xF0\x9F\x8E\xAC -->") + "<PARAM id=\"OUTMODE\"") })
    {
        SCOPED_TRACE (xml.toStdString());
        ProcessorHarness fresh;
        const auto block = envelope (xml, xml.getNumBytesAsUTF8());
        fresh.p().setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("FW_MS")->load(), 1234.0f);
        EXPECT_EQ (fresh.p().parameters.getRawParameterValue ("MTC_PORT")->load(), 5.0f);
        EXPECT_EQ (fresh.p().outputBridge.destinationAddress.load(), 0x0A000005u);
    }
}

TEST (StateNames, ARestoreNeverChangesHowLaterSavesSpellTheirNames)
{
    // The framework keeps one process-wide pool of names, and a name spelled in an overlong
    // form compares equal to the plain one. Had a restore pooled such a spelling, every later
    // save (of any processor) would write it, and whether that restored depended on what
    // the pool held at the time: the round trip then failed in long runs only.
    juce::StringPool::getGlobalPool().garbageCollect();
    ProcessorHarness first;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ORVO_LTC_MON ARTNET_I\xC1\x90=\"10.0.0.5\"><PARAM id=\"MTC_PORT\" "
                       "value=\"5.0\"/></ORVO_LTC_MON>";
    const auto block = StateFixture::rawEnvelope (text);
    first.p().setStateInformation (block.getData(), (int) block.getSize());

    ProcessorHarness second;
    second.set ("MTC_PORT", 5.0f);
    juce::MemoryBlock saved;
    second.p().getStateInformation (saved);
    const std::string savedText (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
    EXPECT_NE (savedText.find ("ARTNET_IP=\"127.0.0.1\""), std::string::npos) << savedText;

    ProcessorHarness third;
    third.p().setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (third.p().parameters.getRawParameterValue ("MTC_PORT")->load(), 5.0f);
}

// The chosen MIDI output is kept by its identity too: a state finds it at its new position
// when other outputs came or went; when it is gone, MTC stays off and the window names it,
// and everything else comes back. States without it restore by position as before.
TEST (StateMtcPort, TheChosenOutputIsFoundAgainByItsIdentity)
{
    FakeMidiOutputs midi;
    midi.setDevices ({ "USB MIDI", "JACK: Orvo LTC Monitor MTC" });
    juce::MemoryBlock saved;
    {
        MonitorProcessor p (midi);
        setParameter (p, "MTC_ENABLE", 1.0f);
        setParameter (p, "MTC_PORT", 2.0f);
        setParameter (p, "FW_MS", 1500.0f);
        const auto t0 = std::chrono::steady_clock::now();
        while (p.outputBridge.openMidiPort.load() != 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds (3))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_EQ (p.outputBridge.openMidiPort.load(), 2);
        p.getStateInformation (saved);
    }
    const auto restoreWith = [&] (const juce::StringArray& devices, const juce::MemoryBlock& block)
    {
        midi.setDevices (devices);
        auto p = std::make_unique<MonitorProcessor> (midi, orvoltc::OutputBridge::Start::never);
        p->setStateInformation (block.getData(), (int) block.getSize());
        return p;
    };
    const auto value = [] (MonitorProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); };

    // Two more outputs before it, then none: the same output each time.
    auto p = restoreWith ({ "A", "B", "USB MIDI", "JACK: Orvo LTC Monitor MTC" }, saved);
    EXPECT_EQ (value (*p, "MTC_PORT"), 4.0f);
    EXPECT_TRUE (p->missingMtcPort.isEmpty());
    p = restoreWith ({ "JACK: Orvo LTC Monitor MTC" }, saved);
    EXPECT_EQ (value (*p, "MTC_PORT"), 1.0f);

    // Gone (no JACK server): off, named, the rest restored.
    p = restoreWith ({ "USB MIDI", "Other" }, saved);
    EXPECT_EQ (value (*p, "MTC_PORT"), 0.0f) << "not whatever now has its old position";
    EXPECT_EQ (p->missingMtcPort, "JACK: Orvo LTC Monitor MTC");
    EXPECT_EQ (value (*p, "MTC_ENABLE"), 1.0f);
    EXPECT_EQ (value (*p, "FW_MS"), 1500.0f);

    // A state from before, without the identity: by position, as it always was.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    xml->removeAttribute ("MTC_PORT_ID");
    xml->removeAttribute ("MTC_PORT_NAME");
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);
    p = restoreWith ({ "USB MIDI", "Other" }, old);
    EXPECT_EQ (value (*p, "MTC_PORT"), 2.0f);
    EXPECT_TRUE (p->missingMtcPort.isEmpty());
}

// A settings file from before there was a choice of source reads as LTC with no backup, the
// inputs at their defaults, whatever the processor was set to; and a bad input place is named.
TEST_F (StateFixture, AStateFromBeforeTheSourcesReadsAsLtcWithNoBackup)
{
    const auto saved = save();
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    for (const char* id : { "SOURCE", "BACKUP", "BACKUP_MS" })
        xml->removeChildElement (xml->getChildByAttribute ("id", id), true);
    for (const char* attribute : { "MTC_IN", "ARTNET_IN", "ARTNET_IN_FROM" })
        xml->removeAttribute (attribute);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);

    changeEverything();
    restore (old);
    EXPECT_EQ (value ("SOURCE"), 0.0f);
    EXPECT_EQ (value ("BACKUP"), 0.0f);
    EXPECT_EQ (value ("BACKUP_MS"), 2000.0f);
    EXPECT_TRUE (p.inputChoice == MonitorProcessor::InputChoice {});
    EXPECT_TRUE (p.stateProblems.isEmpty());

    xml->setAttribute ("ARTNET_IN", "10.0.0.1:70000");
    xml->setAttribute ("ARTNET_IN_FROM", "everyone");
    juce::AudioProcessor::copyXmlToBinary (*xml, old);
    restore (old);
    EXPECT_EQ (p.stateProblems.size(), 2);
    EXPECT_EQ (p.inputChoice.artNetInPort, 6454);
    EXPECT_EQ (p.inputChoice.artNetInSender, 0u);
}
