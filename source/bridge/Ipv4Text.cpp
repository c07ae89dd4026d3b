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

    if (value - 1u > 0xFFFFFFFDu)
        return false;

    address = value;
    return true;
}
