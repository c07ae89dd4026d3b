#pragma once

#include "../timeline/OutputEvent.h"

#include <array>
#include <atomic>
#include <cstdint>

// Fixed single-producer, single-consumer ring from the audio thread to the
// bridge thread. Free-running 32-bit indices; all 8192 slots are usable. A push
// into a full ring is dropped and counted, never waited on.
class OutputEventQueue
{
public:
    static constexpr uint32_t capacity = 8192;
    static constexpr uint32_t mask = capacity - 1;

    explicit OutputEventQueue (std::atomic<uint32_t>& droppedCounter) noexcept : droppedEvents (droppedCounter) {}

    OutputEventQueue (const OutputEventQueue&) = delete;
    OutputEventQueue& operator= (const OutputEventQueue&) = delete;

    // Producer only.
    void push (OutputEvent event) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto r = readIndex.load (std::memory_order_acquire);

        if (static_cast<uint32_t> (w - r) < capacity)
        {
            slots[w & mask] = event;
            writeIndex.store (w + 1, std::memory_order_release);
        }
        else
        {
            droppedEvents.fetch_add (1, std::memory_order_relaxed);
        }
    }

    // Consumer only. False, with `out` untouched, when empty.
    bool pop (OutputEvent& out) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        const auto w = writeIndex.load (std::memory_order_acquire);

        if (r == w)
            return false;

        out = slots[r & mask];
        readIndex.store (r + 1, std::memory_order_release);
        return true;
    }

    uint32_t waiting() const noexcept { return writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire); }

    // Only for a queue that neither thread is using yet (tests of the index wrap).
    void setIndicesForTesting (uint32_t index) noexcept
    {
        writeIndex.store (index);
        readIndex.store (index);
    }

private:
    std::array<OutputEvent, capacity> slots {};
    std::atomic<uint32_t> writeIndex { 0 };
    std::atomic<uint32_t> readIndex { 0 };
    std::atomic<uint32_t>& droppedEvents;
};
