#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace orvoltc
{
// Which JACK frame an input sample leaves on: one offset between the two counts, since they
// advance together. Each message brings an estimate of it from its due time; the estimates
// settle for a while after an xrun or a restart (the callbacks' time lines start again), so
// the offset is taken once eight of them in a row agree. Until then the first estimate of the
// search stands, so that messages keep a whole number of samples apart and none is placed by
// an offset from before the change (in a cycle that has already gone). Without an xrun or a
// restart, a settled offset moves only when eight estimates in a row agree on another.
class FrameOffsetSearch
{
public:
    static constexpr int estimatesToAgree = 8;
    static constexpr int64_t agreementSamples = 24; // half a millisecond at 48 kHz

    // The offset (JACK frame minus input sample) for a message. `restart`: an xrun (the app's
    // client may have missed cycles) or samples counted afresh. `frames`: the JACK period.
    int64_t follow (int64_t estimate, bool restart, int64_t frames) noexcept
    {
        const bool farOff = 2 * std::abs (estimate - offset) > frames;
        if (!have || restart)
        {
            // A first guess at once; the run of agreeing estimates decides.
            offset = estimate;
            have = true;
            searching = true;
            agreeing = 0;
        }
        else if (searching && farOff)
        {
            offset = estimate; // the guess was further off than the settling explains
        }

        // A settled offset is left only for one that eight estimates in a row agree on: a few
        // far off come from a callback's time line started again from a late reading, not from
        // a move of the counts (which an xrun or samples counted afresh announce).
        if (searching || farOff)
        {
            // A run of estimates within half a millisecond of its first one, averaged.
            if (agreeing == 0 || std::abs (estimate - firstAgreeing) > agreementSamples)
            {
                agreeing = 0;
                firstAgreeing = estimate;
                sumAgreeing = 0;
            }
            ++agreeing;
            sumAgreeing += estimate - firstAgreeing;
            if (agreeing >= estimatesToAgree)
            {
                offset = firstAgreeing + sumAgreeing / agreeing;
                searching = false;
                agreeing = 0;
            }
        }
        else
        {
            agreeing = 0;
        }
        return offset;
    }

    bool isSearching() const noexcept { return searching; }

private:
    int64_t offset = 0;
    bool have = false;
    bool searching = false;
    int agreeing = 0;
    int64_t firstAgreeing = 0, sumAgreeing = 0;
};

// The offset search as a route runs it: told of xruns by JACK's callback (any thread), asked per
// message on the JACK thread. An xrun starts one search, taken with the next message; samples
// counted afresh (a smaller sample than the last) start one too.
class MessagePlacement
{
public:
    void xrunReported() noexcept { xrun.store (true, std::memory_order_relaxed); }

    // The offset (JACK frame minus input sample) for a message of input sample `sample` whose
    // due time gives `estimate`, in a period of `frames`.
    int64_t offsetFor (int64_t estimate, uint64_t sample, int64_t frames) noexcept
    {
        const bool restart = xrun.exchange (false, std::memory_order_relaxed) || sample < lastSample;
        lastSample = sample;
        return search.follow (estimate, restart, frames);
    }

    // Messages from `sample` on were taken back and are made again: their samples come again,
    // which is no restart of the count.
    void withdrawn (uint64_t sample) noexcept { lastSample = std::min (lastSample, sample); }

    // Whether the offset is still being looked for (a read-only view for the status and tests).
    bool isSearching() const noexcept { return search.isSearching(); }

private:
    FrameOffsetSearch search;
    uint64_t lastSample = 0;
    std::atomic<bool> xrun { false };
};
} // namespace orvoltc
