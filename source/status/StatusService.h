#pragma once

#include "EventDetector.h"
#include "EventLog.h"
#include "StatusFeed.h"
#include "StatusView.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvostatus
{
class StatusServer;

// The event log and, where asked for, the status page: a thread of its own reads the audio
// thread's snapshots from the feed, notes events, and serves requests with the status the
// message thread publishes. Nothing here runs on the audio thread.
class StatusService
{
public:
    explicit StatusService (std::filesystem::path logFile);
    ~StatusService();

    // What the audio thread pushes each block's snapshot into.
    StatusFeed& feed() noexcept { return snapshots; }

    // The status as the window shows it now, with what only the message thread knows (the
    // audio input, the MIDI output's name): published there twenty times a second while the page
    // is served, four times otherwise.
    void publish (const StatusView& view);

    // Starts the page on ADDRESS:PORT, answering requests whose Host is a loopback name, the
    // address, or one of `hostNames`; returns why it cannot (the port in use, an address not
    // of this machine), or empty.
    std::string serve (const std::string& address, int port, const std::vector<std::string>& hostNames = {});
    void stopServing();

    StatusView view() const;
    const EventLog& log() const noexcept { return events; }

private:
    void run();

    StatusFeed snapshots;
    EventLog events;
    EventDetector detector;
    mutable std::mutex publishedMutex;
    StatusView published;
    std::atomic<bool> quit { false };
    std::atomic<uint32_t> stalls { 0 };
    std::unique_ptr<StatusServer> server;
    std::thread thread;
};
} // namespace orvostatus
