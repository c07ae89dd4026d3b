#pragma once

#include "../timecode/Timecode.h"

#include <cstdint>

enum class OutputEventKind : uint8_t
{
    ArtNetTimecode = 0,
    MtcQuarterFrame = 1,
    MtcFullFrame = 2,
    // Not sent: the events made ahead for `sample` and after it no longer hold.
    Withdraw = 3
};

// One timecode message due on an output route, copied whole through the queue.
struct OutputEvent
{
    uint8_t kind = 0;                  // an OutputEventKind; other values are taken off the queue and ignored
    uint8_t piece = 0;                 // quarter frames: piece 0..7
    uint8_t nibble = 0;                // quarter frames: data value 0..15
    FrameRate rate = FrameRate::fps25; // the rate `timecode` counts at
    Timecode timecode {};
    double due = 0.0;    // when it leaves, in seconds of the steady clock; 0 for at once
    uint64_t sample = 0; // the input sample it belongs to, counted since the path was prepared
};
