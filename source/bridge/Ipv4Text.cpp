#include "Ipv4Text.h"

juce::String ipv4ToText (uint32_t address)
{
    return juce::String ((address >> 24) & 255u) + "." + juce::String ((address >> 16) & 255u) + "." +
           juce::String ((address >> 8) & 255u) + "." + juce::String (address & 255u);
}

bool parseIpv4 (const juce::String& text, uint32_t& address)
{
    const auto parts = juce::StringArray::fromTokens (text.trim(), ".", "");
    if (parts.size() != 4)
        return false;

    uint32_t value = 0;
    for (const auto& part : parts)
    {
        // An empty part, as in "1..2.3", needs its own test, because containsOnly accepts an empty
        // string.
        if (part.isEmpty() || !part.containsOnly ("0123456789"))
            return false;

        // Digit by digit, stopping as soon as the part passes 255, so no length overflows.
        uint32_t number = 0;
        for (auto c : part)
        {
            number = number * 10 + static_cast<uint32_t> (c - '0');
            if (number > 255)
                return false;
        }
        value = value * 256 + number;
    }

    // Subtracting 1 wraps 0 to 0xFFFFFFFF and takes 0xFFFFFFFF to 0xFFFFFFFE, both above the
    // limit, so one comparison refuses both ends.
    if (value - 1u > 0xFFFFFFFDu)
        return false;

    address = value;
    return true;
}

bool parseListenAddress (const juce::String& text, uint32_t& address, int& port)
{
    const auto t = text.trim();
    const int colon = t.lastIndexOfChar (':');
    // Without a colon the index is -1, so the substring starts at 0 and the whole text is the
    // port.
    const auto portText = t.substring (colon + 1);
    if (portText.isEmpty() || portText.length() > 5 || !portText.containsOnly ("0123456789"))
        return false;
    const int p = portText.getIntValue();
    if (p < 1 || p > 65535)
        return false;
    uint32_t a = 0;
    if (colon >= 0)
    {
        const auto addressText = t.substring (0, colon);
        if (addressText.trim() != "0.0.0.0" && !parseIpv4 (addressText, a))
            return false;
    }
    address = a;
    port = p;
    return true;
}

juce::String listenAddressToText (uint32_t address, int port)
{
    return (address == 0 ? juce::String ("0.0.0.0") : ipv4ToText (address)) + ":" + juce::String (port);
}
