#pragma once

#include "Timecode.h"

#include <string>

// "HH:MM:SS:FF", eleven characters for a valid Timecode; drop-frame counting is shown
// with ";" before the frames ("HH:MM:SS;FF"), as is usual.
std::string formatTimecode (Timecode t, FrameRate rate = FrameRate::fps25);

// "24 FPS", "25 FPS", "29.97 DF" or "30 FPS".
std::string frameRateText (FrameRate rate);

// The rate, and the source's speed when it is more than 0.5 % off 1.00: "25 FPS x1.08".
std::string frameRateText (FrameRate rate, double speed);
