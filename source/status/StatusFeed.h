#pragma once

#include "../timeline/MonitorStatus.h"
#include "../timeline/TimecodeSource.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace orvostatus
{
// What one audio block showed, as the window shows it.
struct StatusSnapshot
{
    double at = 0.0; // steady clock seconds at the block's first sample
    int32_t state = 0;
    int32_t frameIndex = 0;
    uint8_t rate = 0;
    bool ltcSeen = false;
    double speed = 1.0;
    // The samples that carried the blocks: this block's first sample counted from the stream's
    // start, and the rate they are counted at (0: no count, the clock alone).
    int64_t sample = 0;
    double sampleRate = 0.0;
    int32_t blockSamples = 0;
    uint32_t xruns = 0; // cycles the audio device says it lost, since it started
    uint8_t source = 0; // the source in use (TimecodeSource, sourceOnBackup)
};

// From the audio thread to the status thread: one writer, one reader, no lock and no
// allocation. A full feed drops the newest snapshot and counts it (a reader that stalls
// for seconds loses detail, never the audio thread's time).
class StatusFeed
{
public:
    static constexpr uint32_t capacity = 4096; // 40 s of blocks of 512 at 48 kHz

    bool push (const StatusSnapshot& s) noexcept
    {
        const auto w = written.load (std::memory_order_relaxed);
        if (w - read.load (std::memory_order_acquire) >= capacity)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        slots[w % capacity] = s;
        written.store (w + 1, std::memory_order_release);
        return true;
    }

    bool pop (StatusSnapshot& s) noexcept
    {
        const auto r = read.load (std::memory_order_relaxed);
        if (r == written.load (std::memory_order_acquire))
            return false;
        s = slots[r % capacity];
        read.store (r + 1, std::memory_order_release);
        return true;
    }

    std::atomic<uint32_t> dropped { 0 };

private:
    std::array<StatusSnapshot, capacity> slots {};
    std::atomic<uint32_t> written { 0 }, read { 0 };
};
} // namespace orvostatus
