#pragma once

#include "../FakeMidiOutputs.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The framework initialised once for the whole run, and MIDI outputs for processors.
// Never destroyed: the framework's own statics may go first at exit.
inline FakeMidiOutputs& fuzzEnvironment()
{
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* midiOutputs = new FakeMidiOutputs();
    (void) juceInitialiser;
    return *midiOutputs;
}
