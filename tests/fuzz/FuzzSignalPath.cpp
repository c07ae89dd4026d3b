// The signal path on arbitrary samples (NaN, infinities, denormals, square waves at
// any speed, LTC at every rate and at varispeed with jumps, changes of rate and speed,
// drop-outs and impossible frame numbers)
// and arbitrary settings per block: never crashes, its invariants hold after every block,
// and from 1.5 s after the last change of the source on, every Art-Net event made while
// Locked carries the frame the source played at its sample. The signal path alone,
// without the framework.
#include "timeline/LtcGenerator.h"
#include "ltc/SignalPath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return (uint16_t) (byte() | (byte() << 8)); }
    float f32()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= (uint32_t) byte() << (8 * i);
        float f;
        std::memcpy (&f, &bits, 4);
        return f;
    }
};

void require (bool ok)
{
    if (!ok)
        std::abort();
}

// What the source played at each sample: the frame's rate and index, -1 for nothing, or
// `unknown` for a number its rate cannot have (27 at 25 fps), which leaves no truth to hold
// the outputs to.
constexpr int32_t unknown = -2;

struct Played
{
    FrameRate rate = FrameRate::fps25;
    int32_t index = -1;
};

struct CheckingSink final : EventSink
{
    struct Sent
    {
        int64_t sample;
        Timecode timecode;
        FrameRate rate;
    };
    const SignalPath* path = nullptr;
    double sampleRate = 48000.0;
    std::vector<Sent> lockedArtNet;

    void push (const OutputEvent& e) noexcept override
    {
        require (e.kind <= 2 && e.piece <= 7 && e.nibble <= 15);
        require (static_cast<uint8_t> (e.rate) <= 3 && isValidAt (e.timecode, e.rate));
        // Each event carries the time of its sample: one second plus the sample's own time.
        if (e.kind == static_cast<uint8_t> (OutputEventKind::ArtNetTimecode) && path->view().state == SyncState::Locked)
            lockedArtNet.push_back ({ (int64_t) std::llround ((e.due - 1.0) * sampleRate), e.timecode, e.rate });
    }

    // From 1.5 s after each change on (a frame that begins just before one belongs to it), what
    // was sent while Locked is what was played, allowing for the outputs' frame grid to sit a
    // little either side of the input's.
    void checkAgainst (const std::vector<Played>& played, const std::vector<int64_t>& changes) const
    {
        const auto slack = (int64_t) (sampleRate * 0.001);
        for (const auto& e : lockedArtNet)
        {
            const auto since = std::upper_bound (changes.begin(), changes.end(), e.sample + slack);
            if (since != changes.begin() && e.sample - *(since - 1) < (int64_t) (1.5 * sampleRate))
                continue;
            bool right = false, unknowable = false;
            for (int64_t at : { e.sample, e.sample - slack, e.sample + slack })
            {
                if (at < 0 || at >= (int64_t) played.size())
                    continue;
                const auto& f = played[(size_t) at];
                unknowable = unknowable || f.index == unknown;
                right = right || (f.index >= 0 && f.rate == e.rate && toFrameIndex (e.timecode, e.rate) == f.index);
            }
            require (right || unknowable);
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Reader in { data, size };
    const double rates[] = { 4000.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0 };
    SignalPath p;
    p.prepare (rates[in.byte() % 8]);

    std::vector<Played> played;
    std::vector<int64_t> changes { 0 };
    CheckingSink sink;
    sink.path = &p;
    const double sampleRate = p.view().sampleRate;
    sink.sampleRate = sampleRate;
    SignalSettings settings;
    settings.secondsPerSample = 1.0 / sampleRate;
    int lastMode = -1;
    float lastLevel = 0.0f;
    std::vector<float> samples;
    LtcGenerator source; // LTC as a source would send it
    source.reset (sampleRate);

    for (int block = 0; block < 64 && in.more(); ++block)
    {
        const int count = in.u16() % 4097;
        const uint8_t settingsMask = in.byte();
        if (settingsMask & 1)
            settings.freewheelMs = in.u16() % 2001;
        if (settingsMask & 2)
            settings.outputMode = in.byte() % 3;
        if (settingsMask & 4)
            settings.artNetEnabled = (in.byte() & 1) != 0;
        if (settingsMask & 8)
            settings.mtcEnabled = (in.byte() & 1) != 0;
        if (settingsMask & 16)
            settings.mtcPort = in.byte() % 33;

        const uint8_t mode = in.byte();
        const int period = 1 + in.byte();
        const float level = in.f32();
        const auto blockStart = (int64_t) played.size();
        const bool ltc = mode % 5 == 3 || mode % 5 == 4;
        // Any change of what is played starts the wait again (the level too: below the dead band is silence).
        if (!ltc || mode % 5 != lastMode || (mode % 5 == 4 && !(level == lastLevel)))
            changes.push_back (blockStart);
        lastMode = mode % 5;
        lastLevel = level;
        if ((mode % 5 == 3 || mode % 5 == 4) && (!source.running || (mode & 0x80) != 0))
        {
            changes.push_back (blockStart);
            // Any rate, with or without the drop-frame flag, at any timecode the fields can hold
            // (frame 27 flagged as 25 fps included); a new start is a jump or a change of rate.
            const Timecode start { in.byte() % 24, in.byte() % 60, in.byte() % 60, in.byte() % 32 };
            source.startAt (start, static_cast<FrameRate> (in.byte() % 4));
        }
        if ((mode % 5 == 3 || mode % 5 == 4) && (mode & 0x40) != 0)
        {
            source.setSpeed (0.5 + in.byte() / 128.0); // varispeed from 0.5x to 2.5x, changed at any block
            changes.push_back (blockStart);
        }

        samples.resize ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            float x;
            if (ltc)
            {
                // The frame this sample belongs to: the source moves on to the next after it.
                played.push_back (
                    { source.rate, !source.running ? -1 : (isValidAt (source.timecode, source.rate) ? source.frameIndex : unknown) });
                x = source.nextSample() * (mode % 5 == 3 ? 1.0f : level);
            }
            else if (mode % 3 == 0)
                x = in.f32(); // anything, NaN and infinities included
            else if (mode % 3 == 1)
                x = ((i / period) % 2 == 0) ? 1.0f : -1.0f; // full-scale square at the wrong speed
            else
                x = ((i / period) % 2 == 0) ? level : -level;
            if (!ltc)
                played.push_back ({});
            samples[(size_t) i] = x;
        }

        settings.firstSampleDue = 1.0 + (double) blockStart / sampleRate;
        const bool regen = settings.outputMode == 2;
        const auto result = p.process (samples.data(), regen ? samples.data() : nullptr, count, settings, sink);

        const auto state = result.state;
        require (state == SyncState::NoSignal || state == SyncState::Locked || state == SyncState::Freewheel);
        const auto v = p.view();
        require (v.decoder.bitsFilled >= 0 && v.decoder.bitsFilled <= 80);
        require (state == SyncState::Freewheel || result.freewheelRemainingMs == 0);
        require (result.freewheelRemainingMs >= 0 && result.freewheelRemainingMs <= 2090 + 1);
        require (v.generator.cellIndex >= 0 && v.generator.cellIndex < 80);
        require (static_cast<uint8_t> (v.displayFrameRate) <= 3);
        require (v.displayFrameIndex >= 0 && v.displayFrameIndex < framesPerDayAt (v.displayFrameRate));
        require ((state == SyncState::NoSignal) != v.generator.running || count == 0);
        // Never locked or freewheeling at a rate other than the input's, once it is known.
        require (state == SyncState::NoSignal || !v.decoder.rateKnown || v.generator.rate == v.decoder.rate);
        require (!v.decoder.locked || v.decoder.rateKnown);
        // The speed followed stays finite and within reach of the reading range.
        require (std::isfinite (result.speed) && result.speed > 0.6 && result.speed < 1.5);
        require (std::isfinite (v.generator.speed) && v.generator.speed > 0.3 && v.generator.speed < 2.0);
        require (v.decoder.bitPeriod >= v.decoder.shortestBit && v.decoder.bitPeriod <= v.decoder.longestBit);

        if (regen)
        {
            for (int i = 0; i < count; ++i)
            {
                const float y = samples[(size_t) i];
                require (y == 0.5f || y == -0.5f || y == 0.0f);
            }
            if (state == SyncState::NoSignal && count > 0)
                require (samples[(size_t) count - 1] == 0.0f);
        }
    }
    changes.push_back ((int64_t) played.size());
    sink.checkAgainst (played, changes);
    return 0;
}
