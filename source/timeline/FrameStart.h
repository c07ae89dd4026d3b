#pragma once

#include "../timecode/Timecode.h"

#include <array>
#include <atomic>
#include <cstdint>

// A source that tells its time in messages (MTC, Art-Net) tells it as frame starts: this frame
// began at the source at this time.
struct FrameStart
{
    double time = 0.0; // steady-clock seconds
    Timecode frame {};
    FrameRate rate = FrameRate::fps25;
    bool locate = false; // a position alone (an MTC full frame), not one frame of a running stream
};

// Frame starts from the thread that receives them to the audio thread: one writer, one reader,
// no lock, no allocation. When full, what comes is refused (the writer counts it).
class FrameStartQueue
{
public:
    static constexpr uint32_t capacity = 1024;

    bool push (const FrameStart& f) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        if (w - readIndex.load (std::memory_order_acquire) >= capacity)
            return false;
        slots[w % capacity] = f;
        writeIndex.store (w + 1, std::memory_order_release);
        return true;
    }

    bool pop (FrameStart& out) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        if (r == writeIndex.load (std::memory_order_acquire))
            return false;
        out = slots[r % capacity];
        readIndex.store (r + 1, std::memory_order_release);
        return true;
    }

    // The reader's side starts afresh: whatever waits is thrown away.
    void clear() noexcept { readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release); }

private:
    std::array<FrameStart, capacity> slots {};
    std::atomic<uint32_t> writeIndex { 0 }, readIndex { 0 };
};
