// parseIpv4 on arbitrary text: never crashes; an accepted value round-trips through
// ipv4ToText; a refused text leaves the value untouched.
#include "bridge/Ipv4Text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A juce::String holds valid UTF-8 only; everything that reaches the parser
    // (the text field, a checked state block) is such a string.
    if (!juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        return 0;
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    constexpr uint32_t untouched = 0xDEADBEEF;
    uint32_t value = untouched;

    if (parseIpv4 (text, value))
    {
        if (value == 0 || value == 0xFFFFFFFFu)
            std::abort();
        const auto plain = ipv4ToText (value);
        uint32_t again = 0;
        if (!parseIpv4 (plain, again) || again != value || plain.containsAnyOf (" \t\r\n"))
            std::abort();
    }
    else if (value != untouched)
    {
        std::abort();
    }
    return 0;
}
