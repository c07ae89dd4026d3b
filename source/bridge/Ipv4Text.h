#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The 32-bit value holds a.b.c.d with a in the most significant byte (a host integer).
juce::String ipv4ToText (uint32_t address);

// Dotted decimal, blanks allowed only around the whole text; 0.0.0.0 and
// 255.255.255.255 are refused. On refusal `address` is left untouched.
bool parseIpv4 (const juce::String& text, uint32_t& address);
