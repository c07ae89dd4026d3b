#pragma once

#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>

// A signed whole number as a person types it ("+3", "-2", "90000"; no sign is forward),
// up to `highest` either way.
inline std::optional<int> parseSignedWhole (const juce::String& text, int highest)
{
    auto digits = text.trim();
    const bool negative = digits.startsWithChar ('-');
    if (negative || digits.startsWithChar ('+'))
        digits = digits.substring (1);
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly ("0123456789"))
        return std::nullopt;
    const int magnitude = digits.getIntValue();
    if (magnitude > highest)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// An output's offset in whole frames, within the parameter's range.
inline std::optional<int> parseOffsetFrames (const juce::String& text)
{
    return parseSignedWhole (text, ParameterRange::offsetFramesHighest);
}

// "+3", "-2", "0".
inline juce::String offsetFramesText (int frames) { return (frames > 0 ? "+" : "") + juce::String (frames); }

// An output's trim in whole milliseconds ("+5", "-3 ms", "12ms"), within the parameter's range.
inline std::optional<int> parseTrimMs (const juce::String& text)
{
    auto t = text.trim();
    if (t.endsWithIgnoreCase ("ms"))
        t = t.dropLastCharacters (2);
    return parseSignedWhole (t, ParameterRange::trimMsHighest);
}

// "+5 ms", "-3 ms", "0 ms".
inline juce::String trimMsText (int ms) { return (ms > 0 ? "+" : "") + juce::String (ms) + " ms"; }
