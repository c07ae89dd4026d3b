#pragma once

#include <juce_core/juce_core.h>

// The framework's standalone wrapper mutes the audio input unless the settings say
// otherwise. This monitor needs its input: without a saved choice, store "not muted"
// before the wrapper reads it. A user who turned muting on keeps it.
inline void applyFirstRunAudioDefaults (juce::PropertySet& settings)
{
    if (!settings.containsKey ("shouldMuteInput"))
        settings.setValue ("shouldMuteInput", false);
}
