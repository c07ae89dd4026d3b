#include "StatusServer.h"

#include "HostNames.h"
#include "StatusService.h"

#if defined(_WIN32)
// The header alone on Windows (Debian builds the library for Linux only): room for a burst of
// connections, as on Linux below.
#define CPPHTTPLIB_LISTEN_BACKLOG 512
#endif
#include <httplib.h>

#include <chrono>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace orvostatus
{
namespace
{
// The connections' workers, newest connection first: a flood of connections that say nothing
// waits out its read time-outs behind the requests that come after it, instead of before them.
// The workers run below the audio and output threads' priority.
class NewestFirstQueue final : public httplib::TaskQueue
{
public:
    explicit NewestFirstQueue (int threads)
    {
        for (int i = 0; i < threads; ++i)
            workers.emplace_back ([this] { work(); });
    }
    ~NewestFirstQueue() override { shutdown(); }

    void enqueue (std::function<void()> fn) override
    {
        {
            std::scoped_lock lock (mutex);
            tasks.push_back (std::move (fn));
        }
        wake.notify_one();
    }

    void shutdown() override
    {
        {
            std::scoped_lock lock (mutex);
            if (stopping)
                return;
            stopping = true;
        }
        wake.notify_all();
        for (auto& w : workers)
            if (w.joinable())
                w.join();
    }

private:
    void work()
    {
#if defined(__linux__)
        setpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)), 10);
#endif
        for (;;)
        {
            std::function<void()> task;
            {
                std::unique_lock lock (mutex);
                wake.wait (lock, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    return; // stopping, and every connection taken was served
                task = std::move (tasks.back());
                tasks.pop_back();
            }
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> workers;
    bool stopping = false;
};
} // namespace

StatusServer::StatusServer (StatusService& s) : service (s), http (std::make_unique<httplib::Server>()) {}

StatusServer::~StatusServer()
{
    stopping.store (true);
    http->stop();
    if (thread.joinable())
        thread.join();
}

std::string StatusServer::start (const std::string& address, int port, const std::vector<std::string>& hostNames)
{
    auto& server = *http;
    allowedHosts = hostNamesFor (address, hostNames);
#if !defined(_WIN32)
    // The library would share the port (SO_REUSEPORT) with any other listener, a second instance
    // too, which would then take half the requests: the address alone may be used again at once
    // after a restart, the port never twice. (On Windows the library's own options hold it
    // exclusively.)
    server.set_socket_options (
        [this] (socket_t sock)
        {
            int yes = 1;
            setsockopt (sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
            listenSocket.store (static_cast<int> (sock));
        });
#endif
    // Slow or idle clients are let go after a few seconds; bodies are never wanted.
    server.set_read_timeout (1, 0);
    server.set_write_timeout (2, 0);
    server.set_keep_alive_timeout (1);
    server.set_keep_alive_max_count (50);
    server.set_payload_max_length (1024);
    server.new_task_queue = [] { return new NewestFirstQueue (mostLiveClients + 24); };

    // Nothing on the page comes from elsewhere or runs inside another site's.
    server.set_default_headers (
        { { "X-Content-Type-Options", "nosniff" },
          { "Content-Security-Policy", "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'" } });
    // A request that names another host in its Host header came through a name that is not this
    // server's (a page of another site that made its name point here): misdirected.
    server.set_pre_routing_handler (
        [this] (const httplib::Request& req, httplib::Response& res)
        {
            if (hostAllowed (req.get_header_value ("Host"), allowedHosts))
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 421;
            res.set_content ("421 misdirected: this page answers to its own address only\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    // Read-only: a request that would change something is told which methods there are.
    const auto readOnly = [] (const httplib::Request&, httplib::Response& res)
    {
        res.status = 405;
        res.set_header ("Allow", "GET, HEAD");
        res.set_content ("405: this page is read-only (GET, HEAD)\n", "text/plain");
    };
    server.Post (".*", readOnly);
    server.Put (".*", readOnly);
    server.Patch (".*", readOnly);
    server.Delete (".*", readOnly);

    const auto noStore = [] (httplib::Response& res) { res.set_header ("Cache-Control", "no-store"); };
    server.Get ("/",
                [noStore] (const httplib::Request&, httplib::Response& res)
                {
                    noStore (res);
                    res.set_content (statusPageHtml(), "text/html; charset=utf-8");
                });
    server.Get ("/page.css",
                [noStore] (const httplib::Request&, httplib::Response& res)
                {
                    noStore (res);
                    res.set_content (statusPageCss(), "text/css; charset=utf-8");
                });
    server.Get ("/page.js",
                [noStore] (const httplib::Request&, httplib::Response& res)
                {
                    noStore (res);
                    res.set_content (statusPageScript(), "text/javascript; charset=utf-8");
                });
    server.Get ("/status",
                [this, noStore] (const httplib::Request&, httplib::Response& res)
                {
                    noStore (res);
                    res.set_content (statusJson (service.view()), "application/json");
                });
    server.Get ("/log",
                [this, noStore] (const httplib::Request&, httplib::Response& res)
                {
                    noStore (res);
                    res.set_content (eventsJson (service.log().recent()), "application/json");
                });
    server.Get ("/events",
                [this, noStore] (const httplib::Request&, httplib::Response& res)
                {
                    if (liveClients.fetch_add (1) >= mostLiveClients)
                    {
                        liveClients.fetch_sub (1);
                        res.status = 503;
                        res.set_header ("Retry-After", "5");
                        res.set_content ("too many live pages open; the page reads /status instead\n", "text/plain");
                        return;
                    }
                    noStore (res);
                    // A stream lasts half a minute; the browser opens the next at once. A worker is
                    // never held for good.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (30);
                    res.set_chunked_content_provider (
                        "text/event-stream",
                        [this, until] (size_t, httplib::DataSink& sink)
                        {
                            if (stopping.load() || std::chrono::steady_clock::now() > until)
                            {
                                sink.done();
                                return true;
                            }
                            const auto message = "retry: 300\ndata: " + statusJson (service.view()) + "\n\n";
                            if (!sink.write (message.data(), message.size()))
                                return false;
                            std::this_thread::sleep_for (std::chrono::milliseconds (100));
                            return true;
                        },
                        [this] (bool) { liveClients.fetch_sub (1); });
                });
    server.set_error_handler (
        [] (const httplib::Request&, httplib::Response& res)
        {
            if (res.body.empty())
                res.set_content (std::to_string (res.status) + (res.status == 404 ? " not found: this page is read-only\n" : "\n"),
                                 "text/plain");
        });

    if (!server.bind_to_port (address, port))
        return "cannot listen on " + address + ":" + std::to_string (port) + " (in use, or not an address of this machine)";
#if !defined(_WIN32)
    // Room for a burst of connections (the library asks for 5): ones beyond it would wait for
    // their clients to try again, seconds later. Listening again only sets the queue's length.
    if (const int sock = listenSocket.load(); sock >= 0)
        ::listen (sock, 512);
#endif
    thread = std::thread ([this] { http->listen_after_bind(); });
    return {};
}

const char* statusPageHtml()
{
    return R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvo LTC Monitor</title>
<link rel="stylesheet" href="/page.css">
</head>
<body>
<main>
  <div id="state">NO SIGNAL</div>
  <div id="timecode" class="unseen">--:--:--:--</div>
  <div class="row"><span id="rate">25</span><span id="speed">1.000x</span><span id="level">input -</span></div>
  <div class="outputs" id="artnet">Art-Net: off</div>
  <div class="outputs" id="mtc">MTC: off</div>
  <div class="outputs" id="input"></div>
  <div id="link">Orvo LTC Monitor status (read-only) &middot; <a href="/log">event log</a></div>
</main>
<script src="/page.js"></script>
</body>
</html>
)HTML";
}

// The page's style and script are files of their own, so that its policy allows nothing inline.
const char* statusPageCss()
{
    return R"CSS(  html, body { margin: 0; height: 100%; background: #0A132B; color: #E8EEF8;
               font-family: "DejaVu Sans", "Segoe UI", Helvetica, Arial, sans-serif; }
  main { min-height: 100%; display: flex; flex-direction: column; justify-content: center;
         align-items: center; padding: 2vmin; box-sizing: border-box; gap: 2vmin; }
  #timecode { font-family: "DejaVu Sans Mono", Consolas, monospace; font-weight: bold;
              font-size: min(13.5vw, 30vh); color: #FFCF38; line-height: 1; white-space: nowrap; }
  #timecode.unseen { color: #6A7E98; }
  #state { font-weight: bold; font-size: min(7vw, 9vh); color: #FF6F74; }
  .row { display: flex; flex-wrap: wrap; justify-content: center; gap: 1em 3em;
         font-size: min(4vw, 4vh); color: #9ABCD8; }
  .outputs { font-size: min(3vw, 3vh); color: #8AB5D9; text-align: center; }
  .bad { color: #FF5C6C; }
  #link { font-size: min(2.4vw, 2.4vh); color: #6A7E98; }
  #link a { color: inherit; }
)CSS";
}

const char* statusPageScript()
{
    return R"JS("use strict";
const colours = { "LTC LOCKED": "#41EBA0", "FREEWHEEL": "#FFBF41", "NO SIGNAL": "#FF6F74" };
function show(s) {
  const state = document.getElementById("state");
  state.textContent = s.state;
  state.style.color = colours[s.state] || (s.state.endsWith("LOCKED") ? colours["LTC LOCKED"] : "#FF6F74");
  const tc = document.getElementById("timecode");
  tc.textContent = s.timecode;
  tc.className = s.timecode.startsWith("--") ? "unseen" : "";
  document.getElementById("rate").textContent = s.rate === "29.97 DF" ? s.rate : s.rate + " FPS";
  document.getElementById("speed").textContent = s.speed.toFixed(3) + "x";
  document.getElementById("level").textContent =
    s.inputLevelDbfs === null ? "input silent" : "input " + s.inputLevelDbfs.toFixed(0) + " dBFS";
  const a = s.artnet;
  document.getElementById("artnet").textContent = a.enabled
    ? "Art-Net to " + a.address + ":" + a.port + " \u00b7 " + a.packets + " packets" + (a.sendErrors ? " \u00b7 " + a.sendErrors + " not sent" : "")
    : "Art-Net: off";
  const m = s.mtc, mtc = document.getElementById("mtc");
  mtc.textContent = m.enabled ? "MTC to " + (m.port || "-") + (m.open ? "" : " (not open)") + " \u00b7 " + m.messages + " messages" : "MTC: off";
  mtc.className = "outputs" + (m.enabled && !m.open ? " bad" : "");
  const i = document.getElementById("input");
  i.textContent = (s.audioInput.text ? (s.audioInput.failed ? "NO AUDIO: " : "Input: ") + s.audioInput.text : "") +
    (s.audioInput.stalls ? " \u00b7 audio stalled " + s.audioInput.stalls + (s.audioInput.stalls === 1 ? " time" : " times") : "");
  i.className = "outputs" + (s.audioInput.failed ? " bad" : "");
}
function poll() {
  fetch("/status", { cache: "no-store" }).then(r => r.json()).then(show).catch(() => {});
}
// Read ten times a second at once; the live stream takes over once it runs (it opens a few
// seconds in, so that a page that is only looked at once is whole by then).
let polling = setInterval(poll, 100);
poll();
setTimeout(() => {
  const source = new EventSource("/events");
  source.onmessage = e => { if (polling) { clearInterval(polling); polling = null; } show(JSON.parse(e.data)); };
  source.onerror = () => { if (!polling) polling = setInterval(poll, 100); };
}, 3000);
)JS";
}
} // namespace orvostatus
