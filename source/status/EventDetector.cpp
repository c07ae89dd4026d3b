#include "EventDetector.h"

#include "../timecode/Timecode.h"
#include "../timecode/TimecodeText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvostatus
{
std::string stateName (int32_t state, uint8_t source)
{
    switch (static_cast<SyncState> (state))
    {
        case SyncState::Locked:
            return sourceOf (source) == TimecodeSource::mtc
                       ? "MTC LOCKED"
                       : (sourceOf (source) == TimecodeSource::artNet ? "ART-NET LOCKED" : "LTC LOCKED");
        case SyncState::Freewheel:
            return "FREEWHEEL";
        case SyncState::NoSignal:
            break;
    }
    return "NO SIGNAL";
}

std::string timecodeShown (const StatusSnapshot& s)
{
    if (!s.ltcSeen)
        return "--:--:--:--";
    const auto rate = static_cast<FrameRate> (s.rate);
    return formatTimecode (fromFrameIndex (s.frameIndex, rate), rate);
}

namespace
{
int64_t wallMs (double seconds) { return static_cast<int64_t> (std::llround (seconds * 1000.0)); }

double framesPerSecond (FrameRate r) { return r == FrameRate::fps2997DropFrame ? 30000.0 / 1001.0 : framesPerSecondAt (r); }
} // namespace

template <typename Add>
void EventDetector::noteStall (const StatusSnapshot& s, const StatusSnapshot& was, double late, const Add& add)
{
    // The device's own count of lost cycles, as it reports it (0 again after a restart).
    const uint32_t xruns = s.xruns >= was.xruns ? s.xruns - was.xruns : 0;
    const double block = s.blockSamples / s.sampleRate;
    if (late > block)
    {
        std::string text = "audio stalled " + std::to_string (wallMs (late)) + " ms";
        if (xruns > 0)
            text += " (" + std::to_string (xruns) + " xrun" + (xruns == 1 ? "" : "s") + " reported)";
        add ("stall", std::move (text));
        lastStallAt = s.at;
        ++stallCount;
    }
    else if (xruns > 0 && !(lastStallAt.has_value() && s.at - *lastStallAt < 1.0))
    {
        // Cycles the server lost that did not hold this client's callbacks back (another client
        // was late): samples were still lost.
        add ("stall", "audio stalled: " + std::to_string (xruns) + " xrun" + (xruns == 1 ? "" : "s") + " reported by the audio device");
        lastStallAt = s.at;
        ++stallCount;
    }
}

std::vector<LogEvent> EventDetector::take (const StatusSnapshot& s, double wallOffset)
{
    std::vector<LogEvent> events;
    const auto add = [&] (const char* kind, std::string text) {
        events.push_back ({ wallMs (s.at + wallOffset), timecodeShown (s), kind, std::move (text) });
    };
    const auto locked = static_cast<int32_t> (SyncState::Locked);

    if (!last.has_value())
    {
        last = s;
        add ("state", stateName (s.state, s.source));
        return events;
    }
    const auto& was = *last;

    // Two clocks bound where the time may be now: the samples that carried the blocks (right when
    // the audio graph stalls together with the source, as a JACK client source does) and the
    // callbacks' clock (right when samples were lost while the source ran on, as a card's input
    // after an overrun). A stalled or late graph lies between them; a jump lies outside both.
    const double wallGap = s.at - was.at;
    const bool counted = s.sampleRate > 0.0 && s.sampleRate == was.sampleRate && s.sample >= was.sample;
    const double sampleGap = counted ? static_cast<double> (s.sample - was.sample) / s.sampleRate : wallGap;

    if (counted)
        noteStall (s, was, wallGap - sampleGap, add);

    if (s.ltcSeen && was.ltcSeen && s.rate != was.rate)
        add ("rate", frameRateText (static_cast<FrameRate> (was.rate)) + " -> " + frameRateText (static_cast<FrameRate> (s.rate)));
    else if (s.ltcSeen && was.ltcSeen && s.state == locked && was.state != static_cast<int32_t> (SyncState::NoSignal))
    {
        // A jump is more than two frames outside what either clock lets the time have run on,
        // around midnight too.
        const auto rate = static_cast<FrameRate> (s.rate);
        const double perSecond = framesPerSecond (rate) * was.speed;
        const double earliest = was.frameIndex + std::min (sampleGap, wallGap) * perSecond;
        const double latest = was.frameIndex + std::max (sampleGap, wallGap) * perSecond;
        const double day = framesPerDayAt (rate);
        double off = std::fmod (s.frameIndex - earliest, day);
        if (off > day / 2)
            off -= day;
        if (off < -day / 2)
            off += day;
        const double beyond = off < 0.0 ? -off : off - (latest - earliest);
        if (beyond > 2.0)
        {
            const auto from = static_cast<int32_t> (std::llround (off < 0.0 ? earliest : latest));
            add ("jump", formatTimecode (fromFrameIndex (from, rate), rate) + " -> " + timecodeShown (s));
        }
    }

    if (s.state != was.state)
    {
        if (was.state == locked)
            lockLostAt = s.at;
        if (s.state == locked && lockLostAt.has_value())
        {
            add ("dropout", std::string (timecodeSourceName (sourceOf (s.source))) + " back after " +
                                std::to_string (wallMs (s.at - *lockLostAt)) + " ms without it");
            lockLostAt.reset();
        }
        add ("state", stateName (was.state, was.source) + " -> " + stateName (s.state, s.source));
    }
    if (s.source != was.source)
    {
        const auto name = [] (uint8_t inUse)
        { return std::string (timecodeSourceName (sourceOf (inUse))) + (isBackup (inUse) ? " (backup)" : ""); };
        add ("source", "source: " + name (was.source) + " -> " + name (s.source));
    }

    const bool outside = s.state != static_cast<int32_t> (SyncState::NoSignal) && (s.speed < 0.99 || s.speed > 1.01);
    if (outside != speedOutside)
    {
        char text[64];
        std::snprintf (text, sizeof (text), outside ? "speed %.3fx, outside 0.99-1.01" : "speed %.3fx, back within 0.99-1.01", s.speed);
        add ("speed", text);
        speedOutside = outside;
    }
    last = s;
    return events;
}

std::vector<LogEvent> EventDetector::takeOutputs (const OutputFaults& f, const StatusSnapshot& shown, double wallSeconds)
{
    std::vector<LogEvent> events;
    const auto add = [&] (const char* kind, std::string text) {
        events.push_back ({ wallMs (wallSeconds), timecodeShown (shown), kind, std::move (text) });
    };
    if (lastOutputs.has_value())
    {
        const auto& was = *lastOutputs;
        if (f.artNetSendErrors > was.artNetSendErrors)
            add ("artnet", std::to_string (f.artNetSendErrors - was.artNetSendErrors) + " Art-Net packet(s) could not be sent");
        if (f.mtcEnabled && was.mtcEnabled && was.midiOpen && !f.midiOpen)
            add ("midi", "MIDI output lost");
        if (f.mtcEnabled && was.mtcEnabled && !was.midiOpen && f.midiOpen)
            add ("midi", "MIDI output open again");
    }
    lastOutputs = f;
    return events;
}
} // namespace orvostatus
