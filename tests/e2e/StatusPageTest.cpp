// The status page of the real app, headless on a JACK dummy server with LTC playing: what
// /status, /log and the page in a real browser say, held against what was played; and hostile
// clients that must not move the outputs.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>

using namespace e2e;

namespace
{
struct HttpReply
{
    int status = 0;
    std::string headers; // the status line and each header, a line each
    std::string body;
};

// A plain HTTP/1.0 request; the reply read to its end.
HttpReply httpGet (int port, const std::string& path, const std::string& extraHeaders = {}, const std::string& host = "127.0.0.1",
                   const std::string& method = "GET")
{
    juce::StreamingSocket socket;
    if (!socket.connect ("127.0.0.1", port, 2000))
        return {};
    const auto request = method + " " + path + " HTTP/1.0\r\nHost: " + host + "\r\n" + extraHeaders + "\r\n";
    socket.write (request.data(), (int) request.size());
    std::string all;
    char buffer[4096];
    const auto t0 = Clock::now();
    while (secondsSince (t0) < 5.0)
    {
        if (socket.waitUntilReady (true, 200) != 1)
            continue;
        const int n = socket.read (buffer, sizeof (buffer), false);
        if (n <= 0)
            break;
        all.append (buffer, (size_t) n);
    }
    HttpReply reply;
    if (all.rfind ("HTTP/1.", 0) == 0 && all.size() > 12)
        reply.status = std::atoi (all.c_str() + 9);
    if (const auto end = all.find ("\r\n\r\n"); end != std::string::npos)
    {
        reply.headers = all.substr (0, end + 2);
        reply.body = all.substr (end + 4);
    }
    return reply;
}

// The frame the peer plays now, from where it is in the sound it plays (frames of `segment`
// begin at `segmentStart` samples).
int32_t framePlaying (const JackPeer& peer, size_t segmentStart, Timecode segment)
{
    const auto at = (double) peer.playPos.load() - (double) segmentStart;
    return toFrameIndex (segment) + (int32_t) std::floor (at / 48000.0 * 25.0);
}

struct StatusPageRun : testing::Test
{
    juce::File scratch = juce::File::createTempFile ("orvo-status");
    std::unique_ptr<Child> jackd, app;
    std::unique_ptr<JackPeer> peer;
    std::unique_ptr<UdpRecorder> udp;
    int webPort = 0;
    juce::File log;

    void SetUp() override
    {
        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory());
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        unsetenv ("DISPLAY");
        const std::string server = "orvo-status-" + std::to_string (getpid());
        setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
        jackd = std::make_unique<Child> (jackdCommand (server, "512"));
        peer = std::make_unique<JackPeer>();
        ASSERT_TRUE (waitFor ([&] { return peer->open(); }, 10)) << "JACK server did not start";
        udp = std::make_unique<UdpRecorder> ("127.0.0.3");
        webPort = freeTcpPort();
        ASSERT_GT (webPort, 0);
        log = scratch.getChildFile ("app.log");
        app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH, "--headless", "--settings",
                                                                  scratch.getChildFile ("s.settings").getFullPathName().toStdString(),
                                                                  "--artnet", "127.0.0.3:" + std::to_string (udp->socket.getBoundPort()),
                                                                  "--web", std::to_string (webPort) },
                                       log.getFullPathName().toStdString());
        ASSERT_TRUE (waitFor ([&] { return peer->appReady(); }, 20)) << log.loadFileAsString();
        ASSERT_TRUE (waitFor ([&] { return peer->connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
        ASSERT_TRUE (
            waitFor ([&] { return log.loadFileAsString().contains ("Status page: http://127.0.0.1:" + juce::String (webPort) + "/"); }, 10))
            << log.loadFileAsString();
    }

    void TearDown() override
    {
        if (app != nullptr)
        {
            EXPECT_TRUE (app->stop());
        }
        app = nullptr;
        udp = nullptr;
        peer = nullptr;
        jackd = nullptr;
        scratch.deleteRecursively();
    }
};

juce::var parseJson (const std::string& text) { return juce::JSON::parse (juce::String (text)); }
} // namespace

TEST_F (StatusPageRun, StatusLogAndPageTellWhatWasPlayed)
{
    // LTC from 01:00:00:00 for 3 s, 0.3 s of silence (a drop-out the freewheel bridges), on from
    // where it would be, then a jump to 05:00:00:00 that plays on.
    const Timecode first { 1, 0, 0, 0 }, resumed { 1, 0, 3, 8 }, jumped { 5, 0, 0, 0 };
    std::vector<float> play (24000, 0.0f);
    const auto a = peer::Encoder (48000.0, first).frames (75);
    play.insert (play.end(), a.begin(), a.end());
    play.insert (play.end(), 14400, 0.0f);
    const auto b = peer::Encoder (48000.0, resumed).frames (50);
    play.insert (play.end(), b.begin(), b.end());
    const size_t jumpStart = play.size();
    const auto c = peer::Encoder (48000.0, jumped).frames (25 * 25);
    play.insert (play.end(), c.begin(), c.end());
    peer->play = play;
    peer->playPos.store (0);
    const auto wallAt = [] { return std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count(); };
    const double playStarted = wallAt();
    // Three stalls of the JACK server (SIGSTOP, SIGCONT): the source stalls with the graph while
    // the clock runs on. Each is a stall in the log, none a jump.
    struct Stall
    {
        size_t atSample;
        int ms;
        double wallAt = 0.0, lasted = 0.0; // seconds after the play started, and how long
    };
    std::vector<Stall> stalls { { 24000 + 72000, 150 }, { 24000 + 192000, 250 }, { jumpStart + 48000, 200 } };
    std::atomic<bool> stopStalling { false };
    std::thread staller (
        [&]
        {
            for (auto& stall : stalls)
            {
                while (peer->playPos.load() < stall.atSample && !stopStalling.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                if (stopStalling.load())
                    return;
                const double t0 = wallAt();
                kill (jackd->pid, SIGSTOP);
                std::this_thread::sleep_for (std::chrono::milliseconds (stall.ms));
                kill (jackd->pid, SIGCONT);
                stall.wallAt = t0 - playStarted;
                stall.lasted = wallAt() - t0;
            }
        });
    // When the silence began, the LTC came back and the jump came, on the clock (seconds after
    // the play started): stalls of the machine's own move them beside ours.
    const size_t silenceStart = 24000 + a.size(), resumedStart = silenceStart + 14400;
    std::array<std::pair<size_t, double>, 3> marks { { { silenceStart, 0.0 }, { resumedStart, 0.0 }, { jumpStart, 0.0 } } };
    std::thread watcher (
        [&]
        {
            for (auto& mark : marks)
            {
                while (peer->playPos.load() < mark.first && !stopStalling.load())
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
                mark.second = wallAt() - playStarted;
            }
        });
    peer->playing.store (true);
    const bool played = waitFor ([&] { return peer->playPos.load() > jumpStart + 48000 * 2; }, 20);
    stopStalling.store (true);
    staller.join();
    watcher.join();
    ASSERT_TRUE (played);
    const double silenceAt = marks[0].second, resumedAt = marks[1].second, jumpAt = marks[2].second;

    // /status: the frame playing (within the input's latency and the poll), LOCKED.
    for (int i = 0; i < 5; ++i)
    {
        const auto reply = httpGet (webPort, "/status");
        const auto playing = framePlaying (*peer, jumpStart, jumped);
        ASSERT_EQ (reply.status, 200);
        const auto json = parseJson (reply.body);
        EXPECT_EQ (json["state"].toString(), "LTC LOCKED") << reply.body;
        EXPECT_EQ (json["rate"].toString(), "25");
        EXPECT_NEAR ((double) json["speed"], 1.0, 0.002);
        const auto shown = json["timecode"].toString();
        const Timecode t { shown.substring (0, 2).getIntValue(), shown.substring (3, 5).getIntValue(), shown.substring (6, 8).getIntValue(),
                           shown.substring (9, 11).getIntValue() };
        EXPECT_NEAR (toFrameIndex (t), playing, 3) << shown << " while " << formatTimecode (fromFrameIndex (playing)) << " played";
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }

    // The page in a real browser: the timecode playing, the state in its window colour.
    const auto artefacts = juce::File (juce::SystemStats::getEnvironmentVariable ("ORVO_TEST_ARTEFACTS", scratch.getFullPathName()));
    artefacts.createDirectory();
    const auto url = "http://127.0.0.1:" + std::to_string (webPort) + "/";
    const auto chromium = [&] (const std::string& what)
    {
        return "chromium --headless=new --no-sandbox --disable-gpu --no-first-run --disable-dev-shm-usage --user-data-dir=" +
               scratch.getChildFile ("chromium").getFullPathName().toStdString() + " --virtual-time-budget=2500 " + what + " " + url +
               " 2>/dev/null";
    };
    if (std::system ("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    std::string dom;
    int32_t playingThen = 0;
    {
        FILE* pipe = popen (chromium ("--dump-dom").c_str(), "r");
        ASSERT_NE (pipe, nullptr);
        char buffer[4096];
        while (fgets (buffer, sizeof (buffer), pipe) != nullptr)
            dom += buffer;
        pclose (pipe);
        playingThen = framePlaying (*peer, jumpStart, jumped);
    }
    const auto tcAt = dom.find ("id=\"timecode\"");
    ASSERT_NE (tcAt, std::string::npos) << dom;
    const auto text = dom.substr (dom.find ('>', tcAt) + 1, 11);
    const Timecode shown { std::atoi (text.c_str()), std::atoi (text.c_str() + 3), std::atoi (text.c_str() + 6),
                           std::atoi (text.c_str() + 9) };
    // The browser read it within its run, a few seconds before it printed the page.
    EXPECT_LE (toFrameIndex (shown), playingThen) << text;
    EXPECT_GE (toFrameIndex (shown), playingThen - 25 * 15) << text;
    EXPECT_GE (toFrameIndex (shown), toFrameIndex (jumped)) << text;
    EXPECT_NE (dom.find ("id=\"state\" style=\"color: rgb(65, 235, 160);\">LTC LOCKED<"), std::string::npos) << dom;
    const auto shot = artefacts.getChildFile ("status-page.png");
    std::system (chromium ("--window-size=1280,720 --screenshot=" + shot.getFullPathName().toStdString()).c_str());
    EXPECT_TRUE (shot.existsAsFile());

    // /log: the drop-out with its length, the jump with its frames, at the time they were played.
    const auto reply = httpGet (webPort, "/log");
    ASSERT_EQ (reply.status, 200);
    const auto events = parseJson (reply.body);
    ASSERT_TRUE (events.isArray()) << reply.body;
    // The cut to the jump also costs a moment of lock (a short drop-out of its own); the
    // 0.3 s of silence is the one that ends as the LTC came back.
    const auto frameOf = [] (const juce::String& t)
    {
        return toFrameIndex ({ t.substring (0, 2).getIntValue(), t.substring (3, 5).getIntValue(), t.substring (6, 8).getIntValue(),
                               t.substring (9, 11).getIntValue() });
    };
    bool dropout = false, jump = false;
    int jumps = 0;
    std::vector<std::pair<double, juce::String>> stallsLogged; // seconds after the play started, text
    for (const auto& e : *events.getArray())
    {
        const auto kind = e["kind"].toString(), said = e["text"].toString();
        const double at = (double) (juce::int64) e["timeMs"] / 1000.0 - playStarted;
        if (kind == "dropout" && std::abs (at - resumedAt) < 0.25)
        {
            dropout = true;
            // The silence (as long as it took on the clock) and the three frames it takes to lock again.
            const int ms = said.fromFirstOccurrenceOf ("after ", false, false).getIntValue();
            EXPECT_GE (ms, 280) << said;
            EXPECT_LE (ms, 460 + std::max (0.0, resumedAt - silenceAt - 0.3) * 1000.0) << said;
        }
        if (kind == "stall")
            stallsLogged.push_back ({ at, said });
        if (kind == "jump")
        {
            ++jumps;
            jump = true;
            // From where the count would have been (75 + 7.5 + 50 frames in, and the frames it
            // takes to prove a jump) to the first frames after it.
            EXPECT_NEAR (frameOf (said), toFrameIndex ({ 1, 0, 5, 8 }), 5) << said;
            EXPECT_NEAR (frameOf (said.fromFirstOccurrenceOf ("-> ", false, false)), toFrameIndex (jumped) + 3, 3) << said;
            EXPECT_NEAR (at, jumpAt, 0.3) << said;
        }
    }
    EXPECT_TRUE (dropout && jump) << reply.body;
    EXPECT_EQ (jumps, 1) << "a jump that was never played: " << reply.body;
    // Each stall, at its time and of about its length.
    for (const auto& stall : stalls)
    {
        const auto found = std::find_if (stallsLogged.begin(), stallsLogged.end(),
                                         [&] (const auto& logged)
                                         {
                                             const int ms = logged.second.fromFirstOccurrenceOf ("stalled ", false, false).getIntValue();
                                             return logged.first > stall.wallAt - 0.1 && logged.first < stall.wallAt + stall.lasted + 0.5 &&
                                                    ms >= stall.ms - 40 && ms <= stall.lasted * 1000.0 + 60.0;
                                         });
        EXPECT_NE (found, stallsLogged.end()) << "a stall of " << stall.lasted * 1000.0 << " ms at " << stall.wallAt
                                              << " s: " << reply.body;
    }
    EXPECT_GE ((int) parseJson (httpGet (webPort, "/status").body)["audioInput"]["stalls"], 3);
    // And the same lines in the log file beside the settings.
    const auto file = scratch.getChildFile ("s.log").loadFileAsString();
    EXPECT_TRUE (file.contains ("  jump  01:00:05:")) << file;
}

namespace
{
// How far Art-Net packets arrived from one frame apart (kernel stamps), ms, at a percentile.
// Around a cycle the JACK server reported lost the input came late for the app too: left out,
// as the other end-to-end runs do.
double spreadMs (const std::vector<Datagram>& packets, const JackPeer& peer, const UdpRecorder& udp, double percentile, size_t& judged)
{
    std::vector<double> off;
    for (size_t i = 1; i < packets.size(); ++i)
        if (!nearXrun (peer, udp, packets[i]) && !nearXrun (peer, udp, packets[i - 1]))
            off.push_back (std::abs ((packets[i].kernelStamp - packets[i - 1].kernelStamp) * 1000.0 - 40.0));
    judged = off.size();
    std::sort (off.begin(), off.end());
    return off.empty() ? 0.0 : off[std::min (off.size() - 1, (size_t) std::ceil (off.size() * percentile) - 1)];
}

// The load's own threads run below the audio chain (which is real-time only where the system
// grants it), as the page's workers do: what is measured is what serving costs the outputs, not
// what the test's clients cost the machine.
void runBelowTheAudio() { setpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)), 10); }

size_t framesMissing (const std::vector<Datagram>& packets)
{
    size_t missing = 0;
    for (size_t i = 1; i < packets.size(); ++i)
        if (toFrameIndex (timecodeOf (packets[i].bytes)) != toFrameIndex (timecodeOf (packets[i - 1].bytes)) + 1)
            ++missing;
    return missing;
}
} // namespace

TEST_F (StatusPageRun, HostileClientsGetAClearAnswerAndTheOutputsStayOnTime)
{
    std::vector<float> play (24000, 0.0f);
    const auto ltc = peer::Encoder (48000.0, { 2, 0, 0, 0 }).frames (25 * 90);
    play.insert (play.end(), ltc.begin(), ltc.end());
    peer->play = play;
    peer->playPos.store (0);
    peer->playing.store (true);
    std::this_thread::sleep_for (std::chrono::seconds (2));
    udp->take();
    std::this_thread::sleep_for (std::chrono::seconds (4));
    const auto quiet = udp->take();

    // Unknown paths, methods that would change something, an overlong header, a request that
    // never ends: each is answered plainly or dropped.
    EXPECT_EQ (httpGet (webPort, "/settings").status, 404);
    EXPECT_EQ (httpGet (webPort, "/" + std::string (20000, 'a')).status / 100, 4);
    EXPECT_NE (httpGet (webPort, "/status", "X-Long: " + std::string (100000, 'x') + "\r\n").status, 200);
    // A write is told what the page allows.
    for (const auto method : { "POST", "PUT", "DELETE" })
    {
        const auto reply = httpGet (webPort, "/status", "Content-Length: 5\r\n\r\nstate", "127.0.0.1", method);
        EXPECT_EQ (reply.status, 405) << method;
        EXPECT_NE (reply.headers.find ("Allow: GET, HEAD\r\n"), std::string::npos) << reply.headers;
    }
    // Asked through a name that is not its own (another site's page in a browser, its name
    // pointed here): nothing, on any path; through its own names, the page, which loads nothing
    // from elsewhere and may not be read as anything but what it is.
    const auto port = ":" + std::to_string (webPort);
    for (const auto& foreign : { "evil.example" + port, "127.0.0.1.nip.io" + port, std::string ("evil.example") })
        for (const auto path : { "/", "/status", "/log", "/events" })
        {
            const auto reply = httpGet (webPort, path, {}, foreign);
            EXPECT_EQ (reply.status, 421) << foreign << path;
            EXPECT_EQ (reply.body.find ("timecode"), std::string::npos) << foreign << path;
        }
    for (const auto& own : { "127.0.0.1" + port, "localhost" + port, "[::1]" + port })
        EXPECT_EQ (httpGet (webPort, "/status", {}, own).status, 200) << own;
    for (const auto path : { "/", "/page.js", "/page.css", "/status" })
    {
        const auto reply = httpGet (webPort, path);
        EXPECT_EQ (reply.status, 200) << path;
        EXPECT_NE (reply.headers.find ("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply.headers;
        EXPECT_NE (reply.headers.find ("Content-Security-Policy: default-src 'self';"), std::string::npos) << reply.headers;
    }

    // Then, while Art-Net is measured: 500 connections at once that say nothing, two that send a
    // byte now and then, more live pages than it serves, and requests as fast as they come.
    runBelowTheAudio(); // this thread opens the 500 connections
    std::vector<std::unique_ptr<juce::StreamingSocket>> idle;
    for (int i = 0; i < 500; ++i)
    {
        idle.push_back (std::make_unique<juce::StreamingSocket>());
        idle.back()->connect ("127.0.0.1", webPort, 1000);
    }
    std::atomic<bool> stop { false };
    std::atomic<int> answered { 0 }, liveRefused { 0 };
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back (
            [&]
            {
                runBelowTheAudio();
                juce::StreamingSocket slow;
                slow.connect ("127.0.0.1", webPort, 1000);
                for (const char c : std::string ("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"))
                {
                    if (stop.load())
                        break;
                    slow.write (&c, 1);
                    std::this_thread::sleep_for (std::chrono::milliseconds (300));
                }
            });
    for (int i = 0; i < 12; ++i)
        load.emplace_back (
            [&]
            {
                runBelowTheAudio();
                juce::StreamingSocket live;
                live.connect ("127.0.0.1", webPort, 1000);
                const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                live.write (request.data(), (int) request.size());
                char reply[32] = {};
                if (live.waitUntilReady (true, 3000) == 1 && live.read (reply, 31, false) > 0 &&
                    std::string (reply).find (" 503 ") != std::string::npos)
                    liveRefused.fetch_add (1);
                while (!stop.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            });
    // Requests as a room full of phones makes them: 50 a second.
    load.emplace_back (
        [&]
        {
            runBelowTheAudio();
            while (!stop.load())
            {
                if (httpGet (webPort, answered.load() % 2 ? "/log" : "/status").status == 200)
                    answered.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
    // Four seconds under the load; another four where the first did not hold or lost too much to
    // the machine (a moment of the machine's, as the other end-to-end runs allow), judged on its own.
    size_t quietJudged = 0, loadedJudged = 0;
    const auto quietSpread = spreadMs (quiet, *peer, *udp, 0.95, quietJudged);
    const auto quiet99 = spreadMs (quiet, *peer, *udp, 0.99, quietJudged);
    std::vector<Datagram> loaded;
    double loadedSpread = 0.0;
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        udp->take();
        std::this_thread::sleep_for (std::chrono::seconds (4));
        loaded = udp->take();
        // The 95th percentile is held (one late callback of the audio chain, where it runs without
        // real-time priority, makes two uneven intervals); the 99th is printed beside it.
        loadedSpread = spreadMs (loaded, *peer, *udp, 0.95, loadedJudged);
        const auto loaded99 = spreadMs (loaded, *peer, *udp, 0.99, loadedJudged);
        std::cout << "Art-Net one frame apart, off by (p95 / p99): " << quietSpread << " / " << quiet99 << " ms quiet, " << loadedSpread
                  << " / " << loaded99 << " ms under the page's load (" << quietJudged << " and " << loadedJudged << " intervals judged, "
                  << peer->xruns.load() << " xruns in the run)\n";
        if (loadedSpread <= quietSpread + 3.0 && framesMissing (loaded) == 0 && loaded.size() >= 95 && loadedJudged >= loaded.size() / 2)
            break;
        std::cout << (attempt + 1 < attempts ? "  measured again\n" : "  held on the last measurement too\n");
    }
    stop.store (true);
    for (auto& t : load)
        t.join();
    idle.clear();
    std::cout << answered.load() << " requests answered under the load, " << liveRefused.load() << " live pages told to come back\n";

    EXPECT_GE (loaded.size(), 95u);
    EXPECT_EQ (framesMissing (loaded), 0u);
    EXPECT_GE (loadedJudged, loaded.size() / 2) << "too much lost to the server's dropped cycles to judge";
    EXPECT_LE (loadedSpread, quietSpread + 3.0);
    EXPECT_GT (answered.load(), 0) << "the page answered nobody while it was loaded";
    EXPECT_EQ (liveRefused.load(), 12 - 8); // eight live pages at once: no more, no fewer
    EXPECT_EQ (httpGet (webPort, "/status").status, 200) << "the page answers again once the load has gone";
}

TEST_F (StatusPageRun, APortInUseIsRefusedAndSilentClientsAreLetGo)
{
    // A second instance given the same port: refused at start like a port another program holds,
    // never sharing it (it would take half the requests).
    const auto secondLog = scratch.getChildFile ("second.log");
    Child second ({ ORVO_APP_PATH, "--headless", "--settings", scratch.getChildFile ("second.settings").getFullPathName().toStdString(),
                    "--web", std::to_string (webPort) },
                  secondLog.getFullPathName().toStdString());
    EXPECT_EQ (second.exitStatus (20), 2) << secondLog.loadFileAsString();
    EXPECT_TRUE (secondLog.loadFileAsString().contains ("--web: cannot listen on 127.0.0.1:" + juce::String (webPort)))
        << secondLog.loadFileAsString();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (httpGet (webPort, "/status").status, 200);

    // 300 connections opened at once that never say anything: each let go after a second, 32 at
    // once, all within the README's 15 s; a request that comes meanwhile is answered at once.
    runBelowTheAudio();
    constexpr int silentClients = 300;
    std::vector<int> fds;
    const auto t0 = Clock::now();
    for (int i = 0; i < silentClients; ++i)
    {
        const int fd = socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) webPort);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connect (fd, reinterpret_cast<sockaddr*> (&to), sizeof (to));
        fds.push_back (fd);
    }
    const auto answeredAt = Clock::now();
    EXPECT_EQ (httpGet (webPort, "/status").status, 200);
    const double answerSeconds = secondsSince (answeredAt);
    std::vector<double> letGo (fds.size(), -1.0);
    size_t open = fds.size();
    while (open > 0 && secondsSince (t0) < 40.0)
    {
        std::vector<pollfd> polls;
        for (const int fd : fds)
            polls.push_back ({ fd, POLLIN, 0 });
        poll (polls.data(), polls.size(), 50);
        for (size_t i = 0; i < fds.size(); ++i)
            if (letGo[i] < 0.0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char byte = 0;
                if (read (fds[i], &byte, 1) <= 0)
                {
                    letGo[i] = secondsSince (t0);
                    --open;
                }
            }
    }
    for (const int fd : fds)
        close (fd);
    const double last = *std::max_element (letGo.begin(), letGo.end());
    std::cout << silentClients << " silent connections: all let go after " << last << " s (" << open
              << " still open); a request meanwhile answered in " << answerSeconds * 1000.0 << " ms\n";
    EXPECT_EQ (open, 0u);
    EXPECT_LE (last, 15.0);
    EXPECT_LE (answerSeconds, 2.0);
    EXPECT_EQ (httpGet (webPort, "/status").status, 200);
}
