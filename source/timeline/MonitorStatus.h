#pragma once

#include <cstdint>

// State of the signal path, published as a signed 32-bit value.
enum class SyncState : int32_t
{
    NoSignal = 0,
    Locked = 1,
    Freewheel = 2
};
