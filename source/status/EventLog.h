#pragma once

#include "EventDetector.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvostatus
{
// The last events in memory and, where a file is given, every event appended to it as a line;
// the file is moved aside to FILE.1 once it passes its size limit. Never used on the audio thread.
class EventLog
{
public:
    static constexpr size_t kept = 10000;

    explicit EventLog (std::filesystem::path file = {}, uintmax_t rotateAtBytes = 4u * 1024u * 1024u);

    void add (const LogEvent& event);
    std::vector<LogEvent> recent (size_t most = kept) const;
    // Why the file could not be written the last time, or empty.
    std::string fileProblem() const;

private:
    void appendToFile (const LogEvent& event);

    mutable std::mutex mutex;
    std::deque<LogEvent> events;
    std::filesystem::path file;
    uintmax_t rotateAt;
    std::string problem;
};

// "2026-12-17T01:02:03.456Z"
std::string isoTime (int64_t wallMs);
// A line of the log file: time, timecode, kind, text, separated by two spaces.
std::string logLine (const LogEvent& event);
// A JSON string with its quotes, control characters escaped.
std::string jsonString (const std::string& text);
// The events as a JSON array, oldest first.
std::string eventsJson (const std::vector<LogEvent>& events);
} // namespace orvostatus
