#pragma once

#include "Timecode.h"

#include <string>

// "HH:MM:SS:FF", eleven characters for a valid Timecode; drop-frame counting is shown
// with ";" before the frames ("HH:MM:SS;FF"), as is usual.
std::string formatTimecode (Timecode t, FrameRate rate = FrameRate::fps25);

// "24 FPS", "25 FPS", "29.97 DF" or "30 FPS".
std::string frameRateText (FrameRate rate);
