#include "../bridge/Ipv4Text.h"
#include "MonitorProcessor.h"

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

    const int textBytes = juce::jmin (length, sizeInBytes - 8);
    const auto* textStart = reinterpret_cast<const char*> (bytes + 8);

    // Malformed UTF-8 makes the framework's string and XML code read past the end of
    // the text; a block we wrote never holds it, so such a block is refused.
    if (!juce::CharPointer_UTF8::isValidString (textStart, textBytes))
        return;

    const auto text = juce::String::fromUTF8 (textStart, textBytes);

    // The framework's XML parser can loop forever on a processing instruction among
    // the elements. A saved state has only the leading XML declaration.
    if (text.indexOf (1, "<?") >= 0)
        return;

    auto xml = juce::parseXML (text);
    if (xml == nullptr || hasRepeatedAttributes (*xml) || !xml->hasTagName (parameters.state.getType()))
        return;

    const auto addressText = xml->getStringAttribute ("ARTNET_IP");
    uint32_t address = 0;
    if (addressText.isNotEmpty() && parseIpv4 (addressText, address))
        outputBridge.destinationAddress.store (address);

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
