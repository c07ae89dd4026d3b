#pragma once

// Varispeed LTC made by libltc, run through the signal path, and the regenerated frames'
// phase against the input's as libltc reads them. Shared by the tests and the phase report.
#include "EventFilter.h"
#include "LtcPeer.h"
#include "ltc/SignalPath.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

namespace varispeed
{
// LTC audio and where each of its frames ends.
struct Source
{
    double sampleRate = 48000.0;
    FrameRate rate = FrameRate::fps25;
    std::vector<float> samples;
    std::unordered_map<int32_t, int64_t> frameEnds; // frame index -> the sample just after it
};

// `seconds` of LTC from `start`, each frame at `speedAt (time)`; silence over [gapFrom, gapTo)
// while the source runs on; the first frame from `repeatAt` on sent twice, as by a source
// that pauses for a frame.
inline Source makeSource (FrameRate rate, double sampleRate, double seconds, const std::function<double (double)>& speedAt,
                          Timecode start = { 10, 0, 0, 0 }, double gapFrom = 0.0, double gapTo = 0.0, double repeatAt = -1.0)
{
    Source s;
    s.sampleRate = sampleRate;
    s.rate = rate;
    auto encoder = peer::Encoder::at (rate, sampleRate, start);
    int32_t index = toFrameIndex (start, rate);
    while ((double) s.samples.size() < seconds * sampleRate)
    {
        const double now = (double) s.samples.size() / sampleRate;
        encoder->setSpeed (speedAt (now));
        const size_t from = s.samples.size();
        if (repeatAt >= 0.0 && now >= repeatAt)
        {
            repeatAt = -1.0;
            encoder->appendFrame (s.samples);
            encoder->jumpTo (fromFrameIndex (index, rate));
        }
        encoder->appendFrame (s.samples);
        if (now >= gapFrom && now < gapTo)
            std::fill (s.samples.begin() + (long) from, s.samples.end(), 0.0f);
        s.frameEnds[index] = (int64_t) s.samples.size();
        index = (index + 1) % framesPerDayAt (rate);
    }
    return s;
}

inline double spreadMs (const std::vector<double>& phases)
{
    double worst = 0.0;
    for (double p : phases)
        worst = std::max (worst, std::abs (p - phases.front()));
    return worst;
}

struct Outcome
{
    int starts = 0;       // generator starts: the first is the lock
    int artNetBreaks = 0; // Art-Net packets that are not the next frame of the one before
    int quarterSlips = 0; // quarter frames four after another that are not one generated frame on
    int regenBreaks = 0;  // the same for the regenerated LTC, as libltc reads it
    size_t regenFrames = 0;
    std::vector<double> phaseMs;                   // regenerated frame start minus input frame end, from one second after the lock
    std::vector<double> phaseTimes;                // when, in seconds
    std::vector<std::pair<double, double>> speeds; // (seconds, speed) at the end of each block while the outputs run

    // The phases' spread, leaving out those of frames that begin within [from, to) seconds.
    double spreadMsOutside (double from, double to) const
    {
        std::vector<double> kept;
        for (size_t i = 0; i < phaseMs.size(); ++i)
            if (phaseTimes[i] < from || phaseTimes[i] >= to)
                kept.push_back (phaseMs[i]);
        return kept.empty() ? 1e9 : spreadMs (kept);
    }

    // How far the speed followed strays from `reference` from `seconds` on.
    double speedStrayFrom (double reference, double seconds) const
    {
        double worst = 0.0;
        for (const auto& [t, s] : speeds)
            if (t >= seconds)
                worst = std::max (worst, std::abs (s - reference));
        return worst;
    }
    double lastSpeed = 1.0;
    bool speedLeftOne = false;     // the generator ran at anything but exactly its rate
    std::vector<SyncState> states; // at the end of each block
};

inline Outcome runThrough (const Source& source, int blockSize = 512)
{
    struct Sink : EventSink
    {
        std::vector<OutputEvent> events;
        void push (const OutputEvent& e) noexcept override { events.push_back (e); }
    } sink;

    SignalPath path;
    path.prepare (source.sampleRate);
    SignalSettings settings;
    settings.outputMode = 2;
    settings.artNetEnabled = true;
    settings.mtcEnabled = true;

    Outcome out;
    std::vector<float> regen (source.samples.size());
    for (size_t pos = 0; pos < source.samples.size(); pos += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, source.samples.size() - pos);
        const auto result = path.process (source.samples.data() + pos, regen.data() + pos, n, settings, sink);
        if (result.state != SyncState::NoSignal)
        {
            out.lastSpeed = result.speed;
            out.speeds.emplace_back ((double) (pos + (size_t) n) / source.sampleRate, result.speed);
        }
        const auto generator = path.view().generator;
        out.speedLeftOne |= generator.running && generator.speed != 1.0;
        out.states.push_back (result.state);
    }

    const auto rate = source.rate;
    out.starts = (int) eventsOfKind (sink.events, OutputEventKind::MtcFullFrame).size();
    const auto artNet = eventsOfKind (sink.events, OutputEventKind::ArtNetTimecode);
    const auto quarters = eventsOfKind (sink.events, OutputEventKind::MtcQuarterFrame);
    for (size_t i = 4; i < quarters.size(); ++i)
        out.quarterSlips +=
            toFrameIndex (quarters[i].timecode, rate) != toFrameIndex (framesAfter (quarters[i - 4].timecode, 1, rate), rate);
    for (size_t i = 1; i < artNet.size(); ++i)
        out.artNetBreaks += toFrameIndex (artNet[i].timecode, rate) != toFrameIndex (framesAfter (artNet[i - 1].timecode, 1, rate), rate);

    const auto theirs = peer::decodeFrames (regen, source.sampleRate, exactFramesPerSecond (rate));
    out.regenFrames = theirs.size();
    if (theirs.empty())
        return out;
    for (size_t i = 1; i < theirs.size(); ++i)
        out.regenBreaks += toFrameIndex (theirs[i].timecode, rate) != toFrameIndex (framesAfter (theirs[i - 1].timecode, 1, rate), rate);
    for (const auto& f : theirs)
    {
        if (f.start < theirs.front().start + (int64_t) source.sampleRate)
            continue;
        const auto previous = source.frameEnds.find ((toFrameIndex (f.timecode, rate) + framesPerDayAt (rate) - 1) % framesPerDayAt (rate));
        if (previous != source.frameEnds.end())
        {
            out.phaseMs.push_back ((double) (f.start - previous->second) * 1000.0 / source.sampleRate);
            out.phaseTimes.push_back ((double) f.start / source.sampleRate);
        }
    }
    return out;
}

} // namespace varispeed
