#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib
{
class Server;
}

namespace orvostatus
{
class StatusService;

// The read-only status page over HTTP on a thread of its own: "/" the big clock, "/status"
// and "/log" as JSON, "/events" the status ten times a second as server-sent events.
class StatusServer
{
public:
    explicit StatusServer (StatusService& service);
    ~StatusServer();

    std::string start (const std::string& address, int port);

    // Live pages at once; more are told to come back (the rest of the server stays free).
    static constexpr int mostLiveClients = 8;

private:
    StatusService& service;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    std::atomic<int> liveClients { 0 };
    std::atomic<bool> stopping { false };
};

// The page itself: one HTML file, nothing from elsewhere.
const char* statusPageHtml();
} // namespace orvostatus
