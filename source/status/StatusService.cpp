#include "StatusService.h"

#if ORVO_STATUS_PAGE
#include "StatusServer.h"
#endif

#include <chrono>

#if defined(__linux__)
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvostatus
{
namespace
{
double steadySeconds() { return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count(); }
double wallSeconds() { return std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count(); }
} // namespace

StatusService::StatusService (std::filesystem::path logFile) : events (std::move (logFile))
{
    thread = std::thread ([this] { run(); });
}

StatusService::~StatusService()
{
    quit.store (true);
    if (thread.joinable())
        thread.join();
    server.reset();
}

#if ORVO_STATUS_PAGE
std::string StatusService::serve (const std::string& address, int port, const std::vector<std::string>& hostNames)
{
    auto s = std::make_unique<StatusServer> (*this);
    if (auto why = s->start (address, port, hostNames); !why.empty())
        return why;
    server = std::move (s);
    return {};
}

void StatusService::stopServing() { server.reset(); }
#else
void StatusService::stopServing() {}
std::string StatusService::serve (const std::string&, int, const std::vector<std::string>&) { return "this build has no status page"; }
class StatusServer
{
};
#endif

void StatusService::publish (const StatusView& view)
{
    std::scoped_lock lock (publishedMutex);
    published = view;
}

StatusView StatusService::view() const
{
    std::scoped_lock lock (publishedMutex);
    auto v = published;
    v.audioStalls = stalls.load (std::memory_order_relaxed);
    return v;
}

void StatusService::run()
{
#if defined(__linux__)
    // Below the audio and output threads, as the page's workers; named so that top shows it.
    setpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)), 10);
    pthread_setname_np (pthread_self(), "Orvo LTC Status");
#endif
    StatusSnapshot shown;
    while (!quit.load())
    {
        // The steady clock's snapshots placed on the wall clock as they are read.
        const double wallOffset = wallSeconds() - steadySeconds();
        StatusSnapshot s;
        while (snapshots.pop (s))
        {
            for (const auto& event : detector.take (s, wallOffset))
                events.add (event);
            shown = s;
            stalls.store (detector.stalls(), std::memory_order_relaxed);
        }
        const auto v = view();
        for (const auto& event : detector.takeOutputs ({ v.artNetSendErrors, v.mtcEnabled, v.midiOpen }, shown, wallSeconds()))
            events.add (event);
        // The feed holds seconds of blocks: looking ten times a second loses nothing, and the log
        // stamps each event with its block's own time.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}
} // namespace orvostatus
