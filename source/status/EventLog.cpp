/*
 * Keeps the latest events in a bounded queue and, when a path is set, appends each new one to a
 * log file as a text line. One mutex covers the queue, the file write and the stored write
 * problem, so threads see them in step. The free functions hold no state and turn events into log
 * lines or JSON.
 */
#include "EventLog.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace orvostatus
{
EventLog::EventLog (std::filesystem::path f, uintmax_t rotateAtBytes) : file (std::move (f)), rotateAt (rotateAtBytes) {}

void EventLog::add (const LogEvent& event)
{
    std::scoped_lock lock (mutex);
    events.push_back (event);
    while (events.size() > kept)
        events.pop_front();
    if (!file.empty())
        appendToFile (event);
}

// Runs with the mutex already held by add(), which guards `problem` and keeps the file's lines in
// queue order. A later successful write clears an earlier problem.
void EventLog::appendToFile (const LogEvent& event)
{
    std::error_code error;
    // The folder too, where nothing has made it yet (a first run under a new account).
    if (file.has_parent_path())
        std::filesystem::create_directories (file.parent_path(), error);
    // For a missing file file_size() returns the largest value and sets `error`, so the size has
    // to be read before `error` is tested. If the rename fails, the line still goes to the old
    // file.
    if (std::filesystem::file_size (file, error) >= rotateAt && !error)
    {
        auto aside = file;
        aside += ".1";
        std::filesystem::rename (file, aside, error);
    }
    std::ofstream out (file, std::ios::app);
    out << logLine (event) << '\n';
    out.flush();
    problem = out ? std::string() : "cannot append to " + file.string();
}

std::vector<LogEvent> EventLog::recent (size_t most) const
{
    std::scoped_lock lock (mutex);
    const auto from = events.size() > most ? events.size() - most : 0;
    return { events.begin() + static_cast<std::ptrdiff_t> (from), events.end() };
}

std::string EventLog::fileProblem() const
{
    std::scoped_lock lock (mutex);
    return problem;
}

std::string isoTime (int64_t wallMs)
{
    // Rounds down rather than towards zero, so that the milliseconds stay within 0-999 before 1970
    // too: -1 gives second -1 and 999 ms.
    const auto seconds = static_cast<std::time_t> (wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    const auto ms = static_cast<int> (wallMs - static_cast<int64_t> (seconds) * 1000);
    std::tm utc {};
#if defined(_WIN32)
    gmtime_s (&utc, &seconds);
#else
    gmtime_r (&seconds, &utc);
#endif
    char text[96];
    std::snprintf (text, sizeof (text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                   utc.tm_min, utc.tm_sec, ms);
    return text;
}

std::string logLine (const LogEvent& event)
{
    return isoTime (event.wallMs) + "  " + event.timecode + "  " + event.kind + "  " + event.text;
}

std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        // Where char is signed, UTF-8 bytes would be negative and pass for control characters
        // without this cast.
        const auto u = static_cast<unsigned char> (c);
        if (c == '"' || c == '\\')
            out += std::string ("\\") + c;
        else if (u < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", u);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}

std::string eventsJson (const std::vector<LogEvent>& events)
{
    std::string out = "[";
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& e = events[i];
        out += (i ? ",\n" : "\n");
        out += "{\"time\":" + jsonString (isoTime (e.wallMs)) + ",\"timeMs\":" + std::to_string (e.wallMs) +
               ",\"timecode\":" + jsonString (e.timecode) + ",\"kind\":" + jsonString (e.kind) + ",\"text\":" + jsonString (e.text) + "}";
    }
    return out + "\n]\n";
}
} // namespace orvostatus
