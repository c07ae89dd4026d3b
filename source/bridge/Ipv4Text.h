#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The 32-bit value holds a.b.c.d with a in the most significant byte (a host integer).
juce::String ipv4ToText (uint32_t address);

// Dotted decimal, blanks allowed only around the whole text; 0.0.0.0 and
// 255.255.255.255 are refused. On refusal `address` is left untouched.
bool parseIpv4 (const juce::String& text, uint32_t& address);

// Where an input listens: "PORT" or "ADDRESS:PORT", the address 0.0.0.0 (0: every address of
// this computer) or one parseIpv4 takes, the port 1 to 65535. On refusal both are left untouched.
bool parseListenAddress (const juce::String& text, uint32_t& address, int& port);
juce::String listenAddressToText (uint32_t address, int port); // "0.0.0.0:6454"
