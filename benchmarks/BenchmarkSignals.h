#pragma once

// What the signal-path benchmarks share: the frame rate argument and libltc's LTC.
#include "../tests/LtcPeer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace benchsignals
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The argument: 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30 fps.
inline FrameRate frameRateArg (const benchmark::State& state) { return static_cast<FrameRate> (state.range (0)); }

// Ten seconds of libltc's LTC at the rate.
inline std::vector<float> cleanLtc (FrameRate frameRate)
{
    return peer::Encoder::at (frameRate, rate, { 10, 0, 0, 0 })->frames (framesPerSecondAt (frameRate) * 10);
}
} // namespace benchsignals
