#pragma once

#include "Timecode.h"

#include <juce_core/juce_core.h>

// "HH:MM:SS:FF", eleven characters for a valid Timecode.
juce::String formatTimecode (Timecode t);
