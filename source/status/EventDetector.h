#pragma once

#include "StatusFeed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvostatus
{
// One line of the event log.
struct LogEvent
{
    int64_t wallMs = 0;   // milliseconds since 1970 (UTC)
    std::string timecode; // the timecode shown when it happened ("--:--:--:--" before any)
    std::string kind;     // state, rate, jump, stall, dropout, speed, artnet, midi
    std::string text;
};

// What the outputs report, read beside the snapshots.
struct OutputFaults
{
    uint32_t artNetSendErrors = 0;
    bool mtcEnabled = false;
    bool midiOpen = false;
};

// Turns the audio blocks' snapshots into events: state changes, rate changes, jumps, drop-outs
// with their length, stalls of the audio (callbacks late by more than a block, cycles the
// device lost), the speed leaving and coming back into 0.99-1.01, and output faults.
class EventDetector
{
public:
    // `wallOffset`: seconds to add to a snapshot's steady time for the wall clock.
    std::vector<LogEvent> take (const StatusSnapshot& s, double wallOffset);
    std::vector<LogEvent> takeOutputs (const OutputFaults& f, const StatusSnapshot& shown, double wallSeconds);

    uint32_t stalls() const noexcept { return stallCount; }

private:
    template <typename Add>
    void noteStall (const StatusSnapshot& s, const StatusSnapshot& was, double late, const Add& add);

    std::optional<StatusSnapshot> last;
    std::optional<double> lockLostAt; // steady seconds
    bool speedOutside = false;
    std::optional<double> lastStallAt; // steady seconds
    uint32_t stallCount = 0;
    std::optional<OutputFaults> lastOutputs;
};

std::string stateName (int32_t state, uint8_t source = 0);
std::string timecodeShown (const StatusSnapshot& s);
} // namespace orvostatus
