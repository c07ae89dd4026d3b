#pragma once

#include <cstdint>

// Where the timecode comes from. The values are the SOURCE setting's, and BACKUP's less one
// (0 there is none).
enum class TimecodeSource : uint8_t
{
    ltc = 0,
    mtc = 1,
    artNet = 2
};
inline constexpr int timecodeSourceCount = 3;

// "LTC", "MTC", "Art-Net".
constexpr const char* timecodeSourceName (TimecodeSource s) noexcept
{
    return s == TimecodeSource::mtc ? "MTC" : (s == TimecodeSource::artNet ? "Art-Net" : "LTC");
}

// The source in use as one byte: the source, with `sourceOnBackup` while it is the backup.
inline constexpr uint8_t sourceOnBackup = 0x80;
constexpr TimecodeSource sourceOf (uint8_t inUse) noexcept { return static_cast<TimecodeSource> ((inUse & 0x7F) % timecodeSourceCount); }
constexpr bool isBackup (uint8_t inUse) noexcept { return (inUse & sourceOnBackup) != 0; }
