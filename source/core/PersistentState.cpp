#include "../bridge/Ipv4Text.h"
#include "MonitorProcessor.h"

namespace
{
constexpr uint32_t envelopeMagic = 0x21324356;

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

    const auto textBytes = static_cast<size_t> (juce::jmin (length, sizeInBytes - 8));
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) textBytes);

    auto xml = juce::parseXML (text);
    if (xml == nullptr || !xml->hasTagName (parameters.state.getType()))
        return;

    const auto addressText = xml->getStringAttribute ("ARTNET_IP");
    uint32_t address = 0;
    if (addressText.isNotEmpty() && parseIpv4 (addressText, address))
        outputBridge.destinationAddress.store (address);

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
