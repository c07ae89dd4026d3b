#pragma once

#include "../timeline/TimecodeSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

namespace ParameterIds
{
inline constexpr const char* freewheelMs = "FW_MS";
inline constexpr const char* outputMode = "OUTMODE";
inline constexpr const char* artNetEnable = "ART_ENABLE";
inline constexpr const char* mtcEnable = "MTC_ENABLE";
inline constexpr const char* artNetPort = "ART_PORT";
inline constexpr const char* mtcPort = "MTC_PORT";
inline constexpr const char* artNetOffset = "ART_OFFSET";
inline constexpr const char* mtcOffset = "MTC_OFFSET";
inline constexpr const char* artNetTrimMs = "ART_TRIM_MS";
inline constexpr const char* mtcTrimMs = "MTC_TRIM_MS";
inline constexpr const char* source = "SOURCE";
inline constexpr const char* backupSource = "BACKUP";
inline constexpr const char* backupAfterMs = "BACKUP_MS";
} // namespace ParameterIds

inline constexpr const char* stateTreeType = "ORVO_LTC_MON";

// The parameters' ranges: the layout, every reader and the command line take them from here.
namespace ParameterRange
{
inline constexpr int freewheelMsLowest = 0;
inline constexpr int freewheelMsHighest = 2000;
inline constexpr int artNetPortLowest = 1024;
inline constexpr int artNetPortHighest = 65535;
inline constexpr int mtcPortHighest = 32;
// Whole frames added to what an output sends: up to 24 hours either way (at 30 frames a second).
inline constexpr int offsetFramesHighest = 24 * 60 * 60 * 30;
// Milliseconds an output is sent later (earlier when negative) than the source's frame start.
inline constexpr int trimMsHighest = 1000;
// How long a main source must hold its lock again before it takes back over from the backup.
inline constexpr int backupAfterMsHighest = 60000;
} // namespace ParameterRange

enum class OutputMode
{
    muted = 0,
    inputThru = 1,
    regenLtc = 2
};

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The one set of rules by which every reader turns a raw parameter value into a
// setting: booleans are on strictly above 0.5; numbers are truncated toward zero
// and clamped into range (NaN reads as the lower bound).
namespace ParameterRead
{
constexpr bool toBool (float raw) noexcept { return raw > 0.5f; }

inline int toInt (float raw, int lowest, int highest) noexcept
{
    const double t = std::trunc (static_cast<double> (raw));
    if (!(t >= lowest))
        return lowest;
    if (t > highest)
        return highest;
    return static_cast<int> (t);
}

inline int freewheelMs (float raw) noexcept { return toInt (raw, ParameterRange::freewheelMsLowest, ParameterRange::freewheelMsHighest); }
inline int outputMode (float raw) noexcept { return toInt (raw, 0, 2); }
inline int artNetPort (float raw) noexcept { return toInt (raw, ParameterRange::artNetPortLowest, ParameterRange::artNetPortHighest); }
inline int mtcPort (float raw) noexcept { return toInt (raw, 0, ParameterRange::mtcPortHighest); }
// No number is no offset.
inline int offsetFrames (float raw) noexcept
{
    return raw != raw ? 0 : toInt (raw, -ParameterRange::offsetFramesHighest, ParameterRange::offsetFramesHighest);
}

inline TimecodeSource source (float raw) noexcept { return static_cast<TimecodeSource> (toInt (raw, 0, timecodeSourceCount - 1)); }
// -1 for none.
inline int backupSource (float raw) noexcept { return toInt (raw, 0, timecodeSourceCount) - 1; }
// LTC as the source and no backup: the monitor as it always was.
inline bool ltcAlone (TimecodeSource source, int backup) noexcept { return source == TimecodeSource::ltc && backup < 0; }

inline int backupAfterMs (float raw) noexcept { return toInt (raw, 0, ParameterRange::backupAfterMsHighest); }

inline int trimMs (float raw) noexcept
{
    return raw != raw ? 0 : toInt (raw, -ParameterRange::trimMsHighest, ParameterRange::trimMsHighest);
}

// One atomic load of the parameter's current real value, no lock.
inline float raw (const juce::AudioProcessorValueTreeState& tree, const char* id) noexcept
{
    if (auto* value = tree.getRawParameterValue (id))
        return value->load (std::memory_order_relaxed);
    return 0.0f;
}

inline bool ltcAlone (const juce::AudioProcessorValueTreeState& tree) noexcept
{
    return ltcAlone (source (raw (tree, ParameterIds::source)), backupSource (raw (tree, ParameterIds::backupSource)));
}
} // namespace ParameterRead
