#include "TimecodeText.h"

juce::String formatTimecode (Timecode t)
{
    return juce::String::formatted ("%02d:%02d:%02d:%02d", t.hours, t.minutes, t.seconds, t.frames);
}
