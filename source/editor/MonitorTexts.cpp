/*
 * Turns plain values into the window's wording, with an ARGB colour where the colour carries
 * meaning. The functions keep no state and read nothing from the processor, so the same arguments
 * give the same text on a given platform and they can be called in any order.
 */
#include "MonitorTexts.h"

#include "../core/OffsetText.h"
#include "../ltc/InputConditioner.h"

#include <cmath>

ColouredText syncStateLabel (SyncState state, TimecodeSource source)
{
    // The source matters only when locked, and one that is neither MTC nor Art-Net reads as LTC. A
    // state outside the enum falls through to NO SIGNAL.
    switch (state)
    {
        case SyncState::Locked:
            return { source == TimecodeSource::mtc ? "MTC LOCKED" : (source == TimecodeSource::artNet ? "ART-NET LOCKED" : "LTC LOCKED"),
                     0xFF41EBA0 };
        case SyncState::Freewheel:
            return { "FREEWHEEL", 0xFFFFBF41 };
        case SyncState::NoSignal:
        default:
            return { "NO SIGNAL", 0xFFFF6F74 };
    }
}

juce::String inputLevelNote (SyncState state, float inputLevel)
{
    // Written as a negated >= so that a NaN level, for which every comparison is false, also gives
    // an empty note.
    if (state != SyncState::NoSignal || !(inputLevel >= InputConditioner::floorBand))
        return {};
    // Capping at 1.0 keeps the figure from rising above 0 dBFS. A peak of 0.5 gives 20 *
    // log10(0.5) = -6.02, shown as -6.
    const auto dB = static_cast<int> (std::lround (20.0 * std::log10 (std::min (static_cast<double> (inputLevel), 1.0))));
    return "input " + juce::String (dB) + " dBFS, not read";
}

ColouredText mtcStatusLine (bool enabled, bool open, const juce::String& portName)
{
    const auto name = portName.isEmpty() ? juce::String ("NO PORT SELECTED") : portName;
    const juce::String word = enabled ? (open ? "OUTPUT OPEN" : "PORT NOT OPEN") : "DISABLED";
    // The colour looks at the open port first and at the switch second, so an open port is green
    // whatever the word says.
    return { "MTC: " + word + "  |  " + name, open ? 0xFF45E193u : (enabled ? 0xFFFF716Fu : 0xFFB1C1D2u) };
}

// Built by concatenation: the framework's printf-style formatting takes wide strings
// for %s on some platforms. Counters are unsigned and wrap at 2^32; never shown negative.
juce::String outputStatusLine (uint32_t artNetPackets, uint32_t mtcMessages, bool midiOpen, uint32_t dropped)
{
    return "Art-Net: " + juce::String (artNetPackets) + " packets  |  MTC: " + juce::String (mtcMessages) +
           " messages  |  MIDI output: " + (midiOpen ? "OPEN" : "OFF") + "  |  dropped: " + juce::String (dropped);
}

juce::String offsetsLine (int artNetOffsetFrames, int mtcOffsetFrames)
{
    juce::StringArray parts;
    // An output with no offset is left out: 0 and -2 give "offset: MTC -2 frames".
    if (artNetOffsetFrames != 0)
        parts.add ("Art-Net " + offsetFramesText (artNetOffsetFrames));
    if (mtcOffsetFrames != 0)
        parts.add ("MTC " + offsetFramesText (mtcOffsetFrames));
    return parts.isEmpty() ? juce::String() : "offset: " + parts.joinIntoString (", ") + " frames";
}

juce::String artNetToggleText (int port) { return "ART-NET TC  [UDP " + juce::String (port) + "]"; }

juce::String mtcRoutesHint()
{
#if JUCE_WINDOWS
    return "Choose loopMIDI / rtpMIDI output; enable MTC OUT. Both routes are independent of Art-Net.";
#elif JUCE_MAC
    return "Choose an IAC Driver bus or a network session; enable MTC OUT. Both routes are independent of Art-Net.";
#else
    return "Choose the JACK MIDI port or the virtual port; enable MTC OUT. Both routes are independent of Art-Net.";
#endif
}

ColouredText sourceLine (uint8_t inUse, const juce::String& from, const juce::String& problem, bool ownLoop)
{
    // The order is the priority: a loop hides a problem, and a problem hides the source in use.
    if (ownLoop)
        return { "ART-NET IN: REFUSING THIS MONITOR'S OWN ART-NET (A LOOP): SEND IT ELSEWHERE", 0xFFFF5C6C };
    if (problem.isNotEmpty())
        return { problem.toUpperCase(), 0xFFFF5C6C };
    // Only the source's name is put in capitals; the origin added after it keeps its own spelling.
    auto text = "SOURCE: " + juce::String (timecodeSourceName (sourceOf (inUse))).toUpperCase() + (isBackup (inUse) ? " (BACKUP)" : "");
    if (from.isNotEmpty())
        text << " - " << from;
    return { text, 0xFF8AB5D9 };
}
