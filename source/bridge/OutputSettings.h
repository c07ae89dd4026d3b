#pragma once

#include <cstdint>

namespace orvoltc
{
// What the outputs are set to, as the processor hands it to the bridge: the bridge knows
// nothing of how the settings are stored.
struct OutputSettings
{
    bool artNetEnabled = false;
    int artNetPort = 6454;
    bool mtcEnabled = false;
    int mtcPort = 0;                            // 0: no MIDI output, else the output's number in the list
    int32_t artNetOffset = 0, mtcOffset = 0;    // whole frames each route's time is moved by
    double artNetTrimMs = 0.0, mtcTrimMs = 0.0; // each route sent this much later (earlier when negative)
};
} // namespace orvoltc
