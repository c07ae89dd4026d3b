/*
 * Builds the fixed set of parameters that the processor's value tree holds, giving each an ID, a
 * name for the host, a range and a default. Limits come from ParameterRange, which the functions
 * in ParameterRead also clamp to, so the layout and its readers agree. Saved states find a
 * parameter by its ID and store its plain value, which for a choice is the index of the entry.
 */
#include "Parameters.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { freewheelMs, 1 }, "Freewheel ms",
                                                           ParameterRange::freewheelMsLowest, ParameterRange::freewheelMsHighest, 500));

    // The index is the value of OutputMode: 0 muted, 1 inputThru, 2 regenLtc. Reordering the names
    // would change what saved states and readers select.
    const juce::StringArray outputModes { "MUTED", "INPUT THRU", "REGEN LTC" };
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { outputMode, 1 }, "LTC Output", outputModes, 0));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { artNetEnable, 1 }, "Art-Net TC Enable", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { mtcEnable, 1 }, "MTC Enable", false));
    // 6454 is the standard Art-Net UDP port.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { artNetPort, 1 }, "Art-Net UDP Port",
                                                           ParameterRange::artNetPortLowest, ParameterRange::artNetPortHighest, 6454));
    // 0 means no port; 1 to 32 are one-based positions in the MIDI device list.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { mtcPort, 1 }, "MTC Output Port", 0,
                                                           ParameterRange::mtcPortHighest, 0));
    // The limit is 2592000 frames, which a float still holds exactly.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { artNetOffset, 1 }, "Art-Net Offset Frames",
                                                           -ParameterRange::offsetFramesHighest, ParameterRange::offsetFramesHighest, 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { mtcOffset, 1 }, "MTC Offset Frames",
                                                           -ParameterRange::offsetFramesHighest, ParameterRange::offsetFramesHighest, 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { artNetTrimMs, 1 }, "Art-Net Trim ms",
                                                           -ParameterRange::trimMsHighest, ParameterRange::trimMsHighest, 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { mtcTrimMs, 1 }, "MTC Trim ms",
                                                           -ParameterRange::trimMsHighest, ParameterRange::trimMsHighest, 0));

    // ParameterRead::source casts this index straight to TimecodeSource, so the order has to stay
    // that of the enum.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { source, 1 }, "Timecode Source",
                                                              juce::StringArray { "LTC", "MTC", "ART-NET" }, 0));
    // NONE shifts each source up by one, and ParameterRead::backupSource takes it off again: MTC
    // is 2 here and reads as 1, its index in the source list, while NONE reads as -1.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { backupSource, 1 }, "Backup Source",
                                                              juce::StringArray { "NONE", "LTC", "MTC", "ART-NET" }, 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { backupAfterMs, 1 }, "Main Back After ms", 0,
                                                           ParameterRange::backupAfterMsHighest, 2000));
    return layout;
}
