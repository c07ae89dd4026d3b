#include "../bridge/Ipv4Text.h"
#include "MonitorProcessor.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
constexpr uint32_t envelopeMagic = 0x21324356;

// Well-formed XML names each attribute of an element once. The framework's parser
// keeps repeated names, and a tree built from them does not save and restore to the
// same values, so such a document counts as unparsable.
bool hasRepeatedAttributes (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        for (int j = i + 1; j < element.getNumAttributes(); ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;

    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttributes (*child))
            return true;

    return false;
}

// UTF-8 in its shortest form only: no overlong forms (an encoded
// NUL or letter), no surrogates, nothing above U+10FFFF. The framework's own check lets
// overlong forms through, and names spelled that way compare equal to the plain ones in
// its process-wide name pool while their bytes differ: once pooled, they took the place
// of names such as "value", and later saved states came out in a form that no longer
// restored. Checking the text before anything is parsed keeps them out.
bool isStrictUtf8 (std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<uint8_t> (text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        uint32_t codePoint = 0, lowest = 0;
        if ((lead & 0xE0) == 0xC0)
        {
            extra = 1;
            codePoint = lead & 0x1Fu;
            lowest = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            extra = 2;
            codePoint = lead & 0x0Fu;
            lowest = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            extra = 3;
            codePoint = lead & 0x07u;
            lowest = 0x10000;
        }
        else
        {
            return false;
        }

        if (text.size() - i <= static_cast<size_t> (extra))
            return false; // cut short
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<uint8_t> (text[i + static_cast<size_t> (k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += static_cast<size_t> (extra) + 1;
    }
    return true;
}

// The text to parse, without a leading byte-order mark and without comments (they carry
// nothing of the state, and editors and other tools write them). Empty when refused:
// the framework's XML parser can loop forever on a processing instruction among the
// elements, and a state has at most the XML declaration at its start, so any other
// "<?" in the text that is parsed refuses the block.
std::string textToParse (std::string_view text)
{
    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);

    std::string out;
    out.reserve (text.size());
    enum class In
    {
        content,
        tag,
        quoted
    } in = In::content;
    char quote = 0;
    bool commentsCanEnd = true;

    for (size_t i = 0; i < text.size();)
    {
        const auto rest = text.substr (i);
        if (in == In::content && commentsCanEnd && rest.substr (0, 4) == "<!--")
        {
            const auto end = rest.find ("-->", 4);
            if (end != std::string_view::npos)
            {
                i += end + 3;
                continue;
            }
            commentsCanEnd = false; // nothing further on ends one: look no more (linear time)
        }
        const char c = text[i];
        if (in == In::content && c == '<' && rest.substr (0, 2) != "<!")
            in = In::tag;
        else if (in == In::tag && (c == '"' || c == '\''))
        {
            in = In::quoted;
            quote = c;
        }
        else if (in == In::quoted && c == quote)
            in = In::tag;
        else if (in == In::tag && c == '>')
            in = In::content;
        out += c;
        ++i;
    }

    auto start = out.find_first_not_of (" \t\r\n");
    if (start != std::string::npos && out.compare (start, 5, "<?xml") == 0)
    {
        const auto declarationEnd = out.find ("?>", start);
        start = declarationEnd == std::string::npos ? std::string::npos : declarationEnd + 2;
    }
    if (start == std::string::npos || out.find ("<?", start) != std::string::npos)
        return {};
    return out;
}

// The framework reads each parameter's "value" as a number, and its reader overflows a
// signed integer on an exponent of ten or more digits. Exponents of real values have
// three at most, so a longer one refuses the block.
bool hasOverlongExponent (const juce::XmlElement& element)
{
    const auto value = element.getStringAttribute ("value").toStdString();
    for (auto at = value.find_first_of ("eE"); at != std::string::npos; at = value.find_first_of ("eE", at + 1))
    {
        auto digits = value.find_first_not_of ("+-", at + 1);
        digits = digits == std::string::npos ? value.size() : value.find_first_not_of ('0', digits);
        const auto end = digits == std::string::npos ? value.size() : value.find_first_not_of ("0123456789", digits);
        if (digits != std::string::npos && (end == std::string::npos ? value.size() : end) - digits > 4)
            return true;
    }

    for (const auto* child : element.getChildIterator())
        if (hasOverlongExponent (*child))
            return true;

    return false;
}

// What a parameter accepts, as the command line says it.
juce::String acceptedText (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto from = juce::String ((int) range.start), to = juce::String ((int) range.end);
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return from + " to " + to + " (" + choice->choices.joinIntoString (", ") + ")";
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "0 or 1";
    return "a whole number from " + from + " to " + to;
}

// A saved value the parameter takes as it stands: a finite number in its range, whole (every
// setting here counts in steps). A value outside is not clamped into it: 7 would become the
// last output mode, 80 the lowest port, which no one chose.
bool acceptsValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod (trimmed.c_str(), &end);
    const auto& range = parameter.getNormalisableRange();
    return end == trimmed.c_str() + trimmed.size() && std::isfinite (v) && v == std::round (v) && v >= range.start && v <= range.end;
}

uint32_t readLittleEndian32 (const uint8_t* p) noexcept
{
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16) |
           (static_cast<uint32_t> (p[3]) << 24);
}
} // namespace

void MonitorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("ARTNET_IP", ipv4ToText (outputBridge.destinationAddress.load()));
    // Where the inputs read from; "" is the monitor's own MIDI input, 0.0.0.0 every address, "any" every sender.
    xml->setAttribute ("MTC_IN", inputChoice.mtcIn);
    xml->setAttribute ("ARTNET_IN", listenAddressToText (inputChoice.artNetInAddress, inputChoice.artNetInPort));
    xml->setAttribute ("ARTNET_IN_FROM", inputChoice.artNetInSender == 0 ? juce::String ("any") : ipv4ToText (inputChoice.artNetInSender));
    // The chosen MIDI output by its identity too: its position in the list changes when
    // other devices come and go.
    const int port = ParameterRead::mtcPort (ParameterRead::raw (parameters, ParameterIds::mtcPort));
    if (const auto opened = outputBridge.lastOpenedPort(); port > 0 && opened.port == port)
    {
        xml->setAttribute ("MTC_PORT_ID", opened.identifier);
        xml->setAttribute ("MTC_PORT_NAME", opened.name);
    }
    copyXmlToBinary (*xml, destData);
}

void MonitorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (readLittleEndian32 (bytes) != envelopeMagic)
        return;

    const auto length = static_cast<int32_t> (readLittleEndian32 (bytes + 4));
    if (length <= 0)
        return;

    // A length larger than the block is cut to the block. The text ends at its first NUL, as
    // the framework's string code reads it: what lies beyond is never looked at (its parser
    // would run past the end on malformed bytes there).
    std::string_view text (reinterpret_cast<const char*> (bytes + 8), static_cast<size_t> (juce::jmin (length, sizeInBytes - 8)));
    text = text.substr (0, text.find ('\0'));

    // Malformed UTF-8 makes the framework's string and XML code read past the end of
    // the text; a block we wrote never holds it, so such a block is refused.
    if (!isStrictUtf8 (text))
        return;

    const auto utf8 = textToParse (text);
    if (utf8.empty())
        return;

    auto xml = juce::parseXML (juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())));
    if (xml == nullptr || hasRepeatedAttributes (*xml) || hasOverlongExponent (*xml) || !xml->hasTagName (parameters.state.getType()))
        return;

    stateProblems.clear();
    const auto addressText = xml->getStringAttribute ("ARTNET_IP");
    uint32_t address = 0;
    if (addressText.isNotEmpty() && parseIpv4 (addressText, address))
        outputBridge.destinationAddress.store (address);
    else if (addressText.isNotEmpty())
        stateProblems.add ("ARTNET_IP " + addressText + ": expects an IPv4 address such as 2.0.0.10; kept " +
                           ipv4ToText (outputBridge.destinationAddress.load()));

    // Each setting's value as its own rules take it; one they refuse keeps the value it had.
    for (auto* element : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = element->getStringAttribute ("id");
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr || !element->hasAttribute ("value"))
            continue;
        const auto valueText = element->getStringAttribute ("value");
        if (acceptsValue (*parameter, valueText))
            continue;
        const float kept = parameter->convertFrom0to1 (parameter->getValue());
        stateProblems.add (id + " " + valueText + ": expects " + acceptedText (*parameter) + "; kept " + juce::String ((int) kept));
        element->setAttribute ("value", (double) kept);
    }

    // The inputs' places; a state from before has none and keeps the defaults.
    InputChoice inputs;
    inputs.mtcIn = xml->getStringAttribute ("MTC_IN");
    if (const auto place = xml->getStringAttribute ("ARTNET_IN"); place.isNotEmpty())
        if (!parseListenAddress (place, inputs.artNetInAddress, inputs.artNetInPort))
            stateProblems.add ("ARTNET_IN " + place + ": expects [ADDRESS:]PORT such as 0.0.0.0:6454; kept 0.0.0.0:6454");
    if (const auto sender = xml->getStringAttribute ("ARTNET_IN_FROM", "any");
        sender != "any" && !parseIpv4 (sender, inputs.artNetInSender))
        stateProblems.add ("ARTNET_IN_FROM " + sender + ": expects an IPv4 address or any; kept any");
    inputChoice = inputs;

    // Settings a state from before does not hold are at their defaults (the source LTC, no backup).
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && xml->getChildByAttribute ("id", ranged->getParameterID()) == nullptr)
        {
            auto* element = xml->createNewChildElement ("PARAM");
            element->setAttribute ("id", ranged->getParameterID());
            element->setAttribute ("value", (double) ranged->convertFrom0to1 (ranged->getDefaultValue()));
        }

    auto tree = juce::ValueTree::fromXml (*xml);
    missingMtcPort.clear();
    if (const auto identifier = xml->getStringAttribute ("MTC_PORT_ID"); identifier.isNotEmpty())
    {
        // The output saved by its identity, at its position in today's list; when it is gone,
        // MTC stays off rather than going to whatever now has the old position.
        const auto devices = outputBridge.midi.getAvailableDevices();
        int position = 0;
        for (int i = 0; i < juce::jmin (devices.size(), ParameterRange::mtcPortHighest) && position == 0; ++i)
            if (devices.getReference (i).identifier == identifier)
                position = i + 1;
        if (position == 0)
            missingMtcPort = xml->getStringAttribute ("MTC_PORT_NAME", identifier);
        auto param = tree.getChildWithProperty ("id", ParameterIds::mtcPort);
        if (param.isValid())
            param.setProperty ("value", position, nullptr);
    }
    parameters.replaceState (tree);
    sourceChoiceFollower.triggerAsyncUpdate(); // the inputs as the state has them
}
