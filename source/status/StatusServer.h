#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

    // Listens on ADDRESS:PORT, alone (a port another program or instance holds is refused).
    // Requests are answered only where their Host names this server: the loopback names, the
    // address listened on, and `hostNames` (the machine's own names and addresses where it
    // listens on a network, and any the user gives), so that no other site's page in a
    // browser can read it through a name of its own (DNS rebinding).
    std::string start (const std::string& address, int port, const std::vector<std::string>& hostNames);

    // Live pages at once; more are told to come back (the rest of the server stays free).
    static constexpr int mostLiveClients = 8;

private:
    StatusService& service;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    std::atomic<int> liveClients { 0 };
    std::atomic<bool> stopping { false };
    std::vector<std::string> allowedHosts; // lower case, without a port
    std::atomic<int> listenSocket { -1 };
};

// The page itself: HTML, its style and its script, nothing from elsewhere.
const char* statusPageHtml();
const char* statusPageCss();
const char* statusPageScript();
} // namespace orvostatus
