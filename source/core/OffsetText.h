#pragma once

#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>

// An output's offset as a person types and reads it: a signed whole number of frames
// ("+3", "-2", "90000"; no sign is forward), within the parameter's range.
inline std::optional<int> parseOffsetFrames (const juce::String& text)
{
    auto digits = text.trim();
    const bool negative = digits.startsWithChar ('-');
    if (negative || digits.startsWithChar ('+'))
        digits = digits.substring (1);
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly ("0123456789"))
        return std::nullopt;
    const int magnitude = digits.getIntValue();
    if (magnitude > ParameterRange::offsetFramesHighest)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// "+3", "-2", "0".
inline juce::String offsetFramesText (int frames) { return (frames > 0 ? "+" : "") + juce::String (frames); }
