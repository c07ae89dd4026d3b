#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Message manager and GUI support without a window: nothing is put on a desktop.
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
