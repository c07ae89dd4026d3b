#pragma once

// Shows of LTC made by libltc whose every frame, rate and sample is known, and the check of
// what the outputs sent while Locked against what was actually played at that sample.
// Shared by the truth tests, the truth report, the signal fuzzer and the soak.
#include "LtcPeer.h"
#include "bridge/ArtNetPacket.h"
#include "bridge/EventScheduling.h"
#include "bridge/MtcMessages.h"
#include "ltc/SignalPath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace truth
{
// One frame as played: samples [start, end).
struct PlayedFrame
{
    int64_t start = 0, end = 0;
    FrameRate rate = FrameRate::fps25;
    int32_t index = 0;
};

struct Damage
{
    double at = 0.0, seconds = 0.0; // into the segment
    bool nan = false;               // NaN and infinities in place of white noise
};

// One source's stretch of a show.
struct Segment
{
    FrameRate rate = FrameRate::fps25;
    double speed = 1.0;
    Timecode start { 10, 0, 0, 0 };
    double seconds = 4.0;
    double gapBefore = 0.0;                         // silence before it; 0 switches straight from the segment before
    double lastFrameCut = 1.0;                      // how much of its last frame plays before a straight switch
    std::vector<std::pair<double, int>> jumps;      // (seconds in, frames): the count moves on by that many more at the next frame
    std::vector<std::pair<double, double>> speedAt; // (seconds in, speed): from the next frame on, as a varispeed control moved at once
    std::vector<Damage> damage;
    double dBFS = -6.0;
};

struct Show
{
    double sampleRate = 48000.0;
    std::vector<float> samples;
    std::vector<PlayedFrame> frames; // in order
    std::vector<int64_t> changes;    // where the signal changed: every check waits for a while after each
    std::vector<int64_t> arrivals;   // the changes after which a source plays: each is timed to its first right event
};

inline Show build (const std::vector<Segment>& segments, double sampleRate, uint32_t noiseSeed = 1)
{
    Show show;
    show.sampleRate = sampleRate;
    auto& s = show.samples;
    std::mt19937 noise (noiseSeed);
    for (size_t k = 0; k < segments.size(); ++k)
    {
        const auto& seg = segments[k];
        if (seg.gapBefore > 0.0)
        {
            show.changes.push_back ((int64_t) s.size());
            s.insert (s.end(), (size_t) (seg.gapBefore * sampleRate), 0.0f);
        }
        const auto segStart = (int64_t) s.size();
        show.changes.push_back (segStart);
        show.arrivals.push_back (segStart);

        auto encoder = peer::Encoder::at (seg.rate, sampleRate, seg.start, seg.dBFS);
        encoder->setSpeed (seg.speed);
        const int32_t day = framesPerDayAt (seg.rate);
        int32_t index = toFrameIndex (seg.start, seg.rate);
        size_t nextJump = 0, nextSpeed = 0;
        while ((double) ((int64_t) s.size() - segStart) < seg.seconds * sampleRate)
        {
            const double t = (double) ((int64_t) s.size() - segStart) / sampleRate;
            if (nextSpeed < seg.speedAt.size() && t >= seg.speedAt[nextSpeed].first)
            {
                encoder->setSpeed (seg.speedAt[nextSpeed++].second);
                show.changes.push_back ((int64_t) s.size());
                show.arrivals.push_back ((int64_t) s.size());
            }
            if (nextJump < seg.jumps.size() && t >= seg.jumps[nextJump].first)
            {
                index = ((index + seg.jumps[nextJump++].second) % day + day) % day;
                encoder->jumpTo (fromFrameIndex (index, seg.rate));
                show.changes.push_back ((int64_t) s.size());
                show.arrivals.push_back ((int64_t) s.size());
            }
            const auto from = (int64_t) s.size();
            encoder->appendFrame (s);
            show.frames.push_back ({ from, (int64_t) s.size(), seg.rate, index });
            index = (index + 1) % day;
        }
        if (k + 1 < segments.size() && segments[k + 1].gapBefore <= 0.0 && seg.lastFrameCut < 1.0)
        {
            auto& last = show.frames.back();
            last.end = last.start + (int64_t) ((double) (last.end - last.start) * seg.lastFrameCut);
            s.resize ((size_t) last.end);
        }
        for (const auto& d : seg.damage)
        {
            const auto from = std::min<int64_t> (segStart + (int64_t) (d.at * sampleRate), (int64_t) s.size());
            const auto to = std::min<int64_t> (from + (int64_t) (d.seconds * sampleRate), (int64_t) s.size());
            std::uniform_real_distribution<float> white (-0.8f, 0.8f);
            for (auto i = from; i < to; ++i)
                s[(size_t) i] = d.nan ? ((i % 2) != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity())
                                      : white (noise);
            show.changes.push_back (from);
            show.changes.push_back (to);
            show.arrivals.push_back (to);
        }
    }
    s.insert (s.end(), (size_t) (0.2 * sampleRate), 0.0f);
    show.changes.push_back ((int64_t) s.size() - (int64_t) (0.2 * sampleRate));
    std::sort (show.changes.begin(), show.changes.end());
    std::sort (show.arrivals.begin(), show.arrivals.end());
    return show;
}

// Every rate; speeds from 0.9x to 1.1x, exact speed most often, now and then changed at once
// within a source; jumps of 1-3 frames and more, forward and back; gaps and straight
// switches; noise and NaN bursts now and then.
inline std::vector<Segment> randomSegments (std::mt19937& rng, double seconds)
{
    std::uniform_real_distribution<double> u (0.0, 1.0);
    constexpr FrameRate rates[] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 };
    std::vector<Segment> out;
    double total = 0.0;
    while (total < seconds)
    {
        Segment seg;
        seg.rate = rates[rng() % 4];
        const double pick = u (rng);
        seg.speed = pick < 0.5 ? 1.0 : (pick < 0.6 ? (u (rng) < 0.5 ? 0.999 : 1.001) : 0.9 + 0.2 * u (rng));
        seg.start = fromFrameIndex ((int64_t) (u (rng) * framesPerDayAt (seg.rate)), seg.rate);
        seg.seconds = 2.0 + 6.0 * u (rng);
        seg.gapBefore = out.empty() ? 0.2 : (u (rng) < 0.5 ? 0.02 + 1.5 * u (rng) : 0.0);
        seg.lastFrameCut = 0.05 + 0.95 * u (rng);
        seg.dBFS = -20.0 + 17.0 * u (rng);
        const int jumps = (int) (rng() % 3);
        for (int j = 0; j < jumps; ++j)
        {
            int frames = 1 + (int) (rng() % 3);
            if (u (rng) < 0.3)
                frames = 4 + (int) (rng() % 500);
            seg.jumps.emplace_back (seg.seconds * u (rng), u (rng) < 0.5 ? frames : -frames);
        }
        std::sort (seg.jumps.begin(), seg.jumps.end());
        if (u (rng) < 0.2)
            seg.speedAt.emplace_back (seg.seconds * u (rng), 0.9 + 0.2 * u (rng));
        if (u (rng) < 0.2)
            seg.damage.push_back ({ seg.seconds * u (rng), 0.005 + 0.035 * u (rng), u (rng) < 0.5 });
        total += seg.gapBefore + seg.seconds;
        out.push_back (seg);
    }
    return out;
}

// The frame played at sample s, or nullptr in silence.
inline const PlayedFrame* playedAt (const Show& show, int64_t s)
{
    auto it = std::upper_bound (show.frames.begin(), show.frames.end(), s, [] (int64_t v, const PlayedFrame& f) { return v < f.start; });
    if (it == show.frames.begin())
        return nullptr;
    --it;
    return s < it->end ? &*it : nullptr;
}

// What one run of a show through the signal path came to.
struct Verdict
{
    int64_t checked = 0;                  // Art-Net packets, full frames, quarter-frame sets and window readings made while Locked
    int64_t wrong = 0;                    // of those, from 1.5 s after every change on, not what was played
    int64_t wrongInGrace = 0;             // the same within 1.5 s of a change (information only)
    std::vector<double> arrivalToRightMs; // from each source's arrival to the first right Art-Net packet
    std::vector<std::string> firstWrongs; // a few, described
    // With events made ahead, from 1.5 s after every change on: those sent for a sample no later
    // than one of their kind sent before (sent twice, or out of order), and those made after
    // their time. (At a change, what was sent ahead for the samples before the proof has left.)
    int64_t sentTwiceOrOutOfOrder = 0;
    // Events of one kind sent for the very same sample twice, change or not.
    int64_t sentForOneSampleTwice = 0;
    // Art-Net packets not what was played after one that was, with no change between: once the
    // input's frame has left, nothing made before the proof follows it (even within 1.5 s).
    int64_t wrongAfterTheInputs = 0;
    int64_t madeLate = 0;
};

// Whether `t` at `rate`, `ahead` frames past what played, is what played at sample s, allowing
// for the phase of the outputs' frame grid against the input's: within `slack` samples of a
// boundary either side counts.
inline bool isRight (const Show& show, int64_t s, Timecode t, FrameRate rate, int ahead = 0)
{
    const auto slack = (int64_t) (show.sampleRate * 0.001);
    for (int64_t at : { s, s - slack, s + slack })
    {
        const auto* f = playedAt (show, at);
        if (f != nullptr && f->rate == rate && isValidAt (t, rate) && toFrameIndex (t, rate) == (f->index + ahead) % framesPerDayAt (rate))
            return true;
    }
    return false;
}

// Runs the show through a fresh signal path in blocks of random sizes (32 to 2048) with every
// output on, and holds each Art-Net packet, MTC full frame, complete set of eight quarter
// frames and window reading made while Locked against what was played at its sample; the
// rates and times are read back from the bytes that would be sent.
class Checker
{
public:
    explicit Checker (const Show& s) : show (s) {}

    // One event made at sample s in state `state`.
    void event (const OutputEvent& e, int64_t s, SyncState state)
    {
        const bool locked = state == SyncState::Locked;
        switch (static_cast<OutputEventKind> (e.kind))
        {
            case OutputEventKind::ArtNetTimecode:
            {
                const auto b = makeArtTimecodePacket (e.timecode, e.rate);
                const Timecode t { b[17], b[16], b[15], b[14] };
                if (locked)
                {
                    // Changes so far (a frame just before one, within the grid's slack, belongs to it).
                    const auto changesSoFar =
                        std::upper_bound (show.changes.begin(), show.changes.end(), s + (int64_t) (show.sampleRate * 0.001)) -
                        show.changes.begin();
                    const bool right = judge (s, t, static_cast<FrameRate> (b[18]), 0, "Art-Net");
                    if (right && nextArrival < show.arrivals.size() && s >= show.arrivals[nextArrival])
                    {
                        while (nextArrival + 1 < show.arrivals.size() && s >= show.arrivals[nextArrival + 1])
                            ++nextArrival;
                        verdict.arrivalToRightMs.push_back ((double) (s - show.arrivals[nextArrival]) * 1000.0 / show.sampleRate);
                        ++nextArrival;
                    }
                    // A frame either way counts as right: the phase still settling. So does the frame
                    // played under another rate that its numbers still fit (25 fps at 0.96x read as 24
                    // after a disturbance, until frame 24 comes): that is the rate's proof, which the
                    // grace after a change holds; a stale count fits neither.
                    const auto nearlyRight = [&] (FrameRate rate)
                    { return isRight (show, s, t, rate, 0) || isRight (show, s, t, rate, 1) || isRight (show, s, t, rate, -1); };
                    const auto* played = playedAt (show, s);
                    if (right)
                        rightSinceChange = changesSoFar;
                    else if (rightSinceChange == changesSoFar && !nearlyRight (static_cast<FrameRate> (b[18])) &&
                             (played == nullptr || !nearlyRight (played->rate)))
                        ++verdict.wrongAfterTheInputs;
                }
                break;
            }
            case OutputEventKind::MtcFullFrame:
            {
                const auto b = makeMtcFullFrame (e.timecode, e.rate);
                if (locked)
                    judge (s, { b[5] & 0x1F, b[6], b[7], b[8] }, static_cast<FrameRate> ((b[5] >> 5) & 3), 0, "MTC full frame");
                pieces = 0;
                break;
            }
            case OutputEventKind::MtcQuarterFrame:
            {
                const auto b = makeMtcQuarterFrame (e.piece, e.nibble);
                const int piece = b[1] >> 4;
                if (piece == 0)
                {
                    pieces = 0;
                    setStart = s;
                    setLocked = true;
                }
                if (piece != pieces)
                {
                    pieces = 0; // out of order: the set is not whole
                    break;
                }
                nibbles[piece] = b[1] & 0x0F;
                setLocked = setLocked && locked;
                if (++pieces == 8)
                {
                    // Each set carries the frame in which its first piece left (the MIDI Time Code
                    // standard: a receiver shows it plus two once piece 7 is in).
                    const Timecode t { nibbles[6] | ((nibbles[7] & 1) << 4), nibbles[4] | (nibbles[5] << 4), nibbles[2] | (nibbles[3] << 4),
                                       nibbles[0] | (nibbles[1] << 4) };
                    if (setLocked)
                        judge (setStart, t, static_cast<FrameRate> ((nibbles[7] >> 1) & 3), 0, "MTC quarter frames");
                    pieces = 0;
                }
                break;
            }
            case OutputEventKind::Withdraw:
                break; // the bridge's: it never leaves
        }
    }

    // What the window shows after a block ending at sample s.
    void window (int64_t s, SyncState state, int32_t frameIndex, FrameRate rate)
    {
        if (state == SyncState::Locked)
            judge (s, fromFrameIndex (frameIndex, rate), rate, 0, "window");
    }

    // Whether sample s lies within 1.5 s after a change of the show (or just before one).
    bool inGrace (int64_t s) const
    {
        auto since = std::upper_bound (show.changes.begin(), show.changes.end(), s + (int64_t) (show.sampleRate * 0.001));
        return since != show.changes.begin() && s - *(since - 1) < (int64_t) (1.5 * show.sampleRate);
    }

    Verdict verdict;

private:
    bool judge (int64_t s, Timecode t, FrameRate rate, int ahead, const char* what)
    {
        ++verdict.checked;
        const bool right = isRight (show, s, t, rate, ahead);
        if (right)
            return true;
        // A frame that begins just before a change (within the grid's slack) belongs to it too.
        if (inGrace (s))
        {
            ++verdict.wrongInGrace;
            return false;
        }
        ++verdict.wrong;
        if (verdict.firstWrongs.size() < 5)
        {
            const auto* f = playedAt (show, s);
            verdict.firstWrongs.push_back (
                std::string (what) + " at " + std::to_string ((double) s / show.sampleRate) + " s: sent " +
                std::to_string (toFrameIndex (t, rate)) + " at rate " + std::to_string ((int) rate) + ", played " +
                (f != nullptr
                     ? std::to_string ((f->index + ahead) % framesPerDayAt (f->rate)) + " at rate " + std::to_string ((int) f->rate)
                     : std::string ("nothing")) +
                (f != nullptr
                     ? ", " + std::to_string (f->end - s) + " samples before its end, frame of " + std::to_string (f->end - f->start)
                     : std::string()));
        }
        return false;
    }

    const Show& show;
    size_t nextArrival = 0;
    long rightSinceChange = -1; // the changes so far when the last right packet left
    int pieces = 0;
    int nibbles[8] {};
    int64_t setStart = 0;
    bool setLocked = false;
};

// `madeAhead`: events made ahead of their block as the app makes them (one block size for the
// run, as a device has; a JACK MIDI route's lead on top), and sent as the bridge sends them: each
// once its time has come, and those taken back before then never. The input's latency is a
// block (a sound card: each block's callback comes as its last sample has arrived), or with
// `noInputLatency` none (another JACK client's output: the callback comes as its cycle begins,
// the time of its first sample). Without `madeAhead`, each event is judged as it is made (blocks
// of random sizes).
inline Verdict run (const Show& show, uint32_t blockSeed, bool madeAhead = false, bool noInputLatency = false)
{
    struct Made
    {
        OutputEvent event;
        SyncState state;
    };
    struct Sink : EventSink
    {
        Checker* checker = nullptr;
        const SignalPath* path = nullptr;
        double sampleRate = 48000.0;
        bool madeAhead = false;
        double now = 0.0;
        std::vector<Made> waiting;
        uint64_t lastSentSample[4] {};
        bool sentAny[4] {};

        // Each event carries the time of its sample: one second plus the sample's own time.
        int64_t sampleOf (const OutputEvent& e) const { return (int64_t) std::llround ((e.due - 1.0) * sampleRate); }

        void push (const OutputEvent& e) noexcept override
        {
            if (!madeAhead)
            {
                checker->event (e, sampleOf (e), path->view().state);
                return;
            }
            if (e.kind == static_cast<uint8_t> (OutputEventKind::Withdraw))
            {
                std::erase_if (waiting, [&] (const Made& m) { return m.event.sample >= e.sample; });
                return;
            }
            if (e.due < now && !checker->inGrace (sampleOf (e)))
                ++checker->verdict.madeLate;
            waiting.push_back ({ e, path->view().state });
        }

        // What the bridge has sent by `time`, in the order of their times.
        void sendThrough (double time)
        {
            std::stable_sort (waiting.begin(), waiting.end(), [] (const Made& a, const Made& b) { return a.event.due < b.event.due; });
            size_t n = 0;
            for (; n < waiting.size() && waiting[n].event.due <= time; ++n)
            {
                const auto& m = waiting[n];
                const auto kind = m.event.kind;
                if (sentAny[kind] && m.event.sample <= lastSentSample[kind] && !checker->inGrace (sampleOf (m.event)))
                    ++checker->verdict.sentTwiceOrOutOfOrder;
                if (sentAny[kind] && m.event.sample == lastSentSample[kind])
                    ++checker->verdict.sentForOneSampleTwice;
                sentAny[kind] = true;
                lastSentSample[kind] = m.event.sample;
                checker->event (m.event, sampleOf (m.event), m.state);
            }
            waiting.erase (waiting.begin(), waiting.begin() + (long) n);
        }
    };

    Checker checker (show);
    SignalPath path;
    path.prepare (show.sampleRate);
    Sink sink;
    sink.checker = &checker;
    sink.path = &path;
    sink.sampleRate = show.sampleRate;
    sink.madeAhead = madeAhead;

    SignalSettings settings;
    settings.outputMode = 2;
    settings.artNetEnabled = true;
    settings.mtcEnabled = true;
    settings.secondsPerSample = 1.0 / show.sampleRate;

    std::mt19937 rng (blockSeed);
    const auto blockSize = 32 + rng() % 2017;
    std::vector<float> out (2048);
    for (size_t pos = 0; pos < show.samples.size();)
    {
        const int n = (int) std::min<size_t> (madeAhead ? blockSize : 32 + rng() % 2017, show.samples.size() - pos);
        settings.firstSampleDue = 1.0 + (double) pos / show.sampleRate;
        if (madeAhead)
        {
            // The callback as the block's last sample has arrived; made as far ahead as the app makes
            // them with MTC on a JACK MIDI route, which needs them a period and 2 ms before their time.
            const double blockSeconds = n / show.sampleRate;
            const double inputLatency = noInputLatency ? 0.0 : blockSeconds;
            sink.now = settings.firstSampleDue + inputLatency;
            settings.aheadSamples = (int) std::ceil (aheadSecondsFor (blockSeconds, inputLatency, blockSeconds + 0.002) * show.sampleRate);
            sink.sendThrough (sink.now);
        }
        const auto result = path.process (show.samples.data() + pos, out.data(), n, settings, sink);
        pos += (size_t) n;
        checker.window ((int64_t) pos - 1, result.state, path.view().displayFrameIndex, path.view().displayFrameRate);
    }
    sink.sendThrough (std::numeric_limits<double>::max());
    return checker.verdict;
}

// Median, p99 and max of a list, in its unit.
struct Spread
{
    double median = 0.0, p99 = 0.0, max = 0.0;
};

inline Spread spreadOf (std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort (v.begin(), v.end());
    const auto at = [&] (double q) { return v[std::min (v.size() - 1, (size_t) (q * (double) (v.size() - 1) + 0.5))]; };
    return { at (0.5), at (0.99), v.back() };
}
} // namespace truth
