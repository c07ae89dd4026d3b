/*
 * Checks the conversion between IPv4 text and a 32-bit number that holds the first octet in its
 * highest byte. Accepted text must also survive a second trip through ipv4ToText and parseIpv4,
 * while refused text must leave the caller's variable alone.
 */
#include "bridge/Ipv4Text.h"

#include <gtest/gtest.h>

TEST (Ipv4Text, ToText)
{
    EXPECT_EQ (ipv4ToText (0x7F000001u), "127.0.0.1");
    EXPECT_EQ (ipv4ToText (0xC0A8010Au), "192.168.1.10");
    EXPECT_EQ (ipv4ToText (0u), "0.0.0.0");
    EXPECT_EQ (ipv4ToText (0xFFFFFFFFu), "255.255.255.255");
}

TEST (Ipv4Text, AcceptsAndNormalises)
{
    // Leading zeros do not mean octal: "001.010" ends in 1 and 10, hence 0x010A. Spaces and tabs
    // are tolerated around the address, but not inside it.
    const std::pair<const char*, uint32_t> accepted[] = {
        { "127.0.0.1", 0x7F000001u },       { "  10.0.0.5\t ", 0x0A000005u },
        { "192.168.001.010", 0xC0A8010Au }, { "0.0.0.1", 1u },
        { "255.255.255.254", 0xFFFFFFFEu }, { "10.0.0.0", 0x0A000000u },
        { "10.0.0.255", 0x0A0000FFu },      { "0000000000010.0.0.1", 0x0A000001u },
    };
    for (const auto& [text, value] : accepted)
    {
        uint32_t v = 12345;
        ASSERT_TRUE (parseIpv4 (text, v)) << text;
        EXPECT_EQ (v, value) << text;

        uint32_t again = 0;
        const auto plain = ipv4ToText (v);
        ASSERT_TRUE (parseIpv4 (plain, again));
        EXPECT_EQ (again, v);
        EXPECT_FALSE (plain.containsAnyOf (" \t"));
    }
}

TEST (Ipv4Text, RefusesAndLeavesTheValue)
{
    const char* refused[] = {
        "0.0.0.0",
        "255.255.255.255",
        "256.1.1.1",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.4.",
        "1..2.3",
        "a.b.c.d",
        "1.2.3.x",
        "-1.2.3.4",
        "+1.2.3.4",
        "1. 2.3.4",
        "",
        "   ",
        "99999999999.1.1.1",
        "1.2.3.99999999999999999999999",
        "1,2,3,4",
        "١.2.3.4", // another script's digit
    };
    for (const char* text : refused)
    {
        // A recognisable starting value reveals a partial write before the failure.
        uint32_t v = 0xDEADBEEF;
        EXPECT_FALSE (parseIpv4 (juce::String::fromUTF8 (text), v)) << text;
        EXPECT_EQ (v, 0xDEADBEEFu) << text;
    }
}
