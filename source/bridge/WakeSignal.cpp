/*
 * On Linux an eventfd counter carries the wake: signal() adds to it, and waitUntil() polls it
 * against the steady clock and empties it. Elsewhere, or if no eventfd could be had, the wait is a
 * plain timed sleep.
 */
#include "WakeSignal.h"

#include "EventScheduling.h"

#if defined(__linux__)
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace orvoltc
{
#if defined(__linux__)
// Non-blocking, so the write in signal() can't stall the audio thread.
WakeSignal::WakeSignal() noexcept : handle (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal()
{
    if (handle >= 0)
        close (handle);
}

void WakeSignal::signal() noexcept
{
    if (handle < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write (handle, &one, sizeof one);
}

bool WakeSignal::waitUntil (double seconds) noexcept
{
    if (handle < 0)
    {
        sleepUntilSteady (seconds);
        return false;
    }
    pollfd fd { handle, POLLIN, 0 };
    for (;;)
    {
        const double left = seconds - steadySeconds();
        // Stays zero once the time is past: ppoll then returns at once, but still finds a signal
        // already pending.
        timespec timeout {};
        if (left > 0.0)
        {
            // 1.25 s left becomes 1 s and 250000000 ns.
            timeout.tv_sec = static_cast<time_t> (left);
            timeout.tv_nsec = static_cast<long> ((left - static_cast<double> (timeout.tv_sec)) * 1e9);
        }
        const int ready = ppoll (&fd, 1, &timeout, nullptr);
        if (ready > 0)
        {
            uint64_t count = 0;
            // Reading resets the counter to zero, so several signals sent before this point end
            // one wait, not several.
            [[maybe_unused]] const auto read = ::read (handle, &count, sizeof count);
            return true;
        }
        // A sleep may end a little early, or be interrupted: it sleeps again for what is left.
        if ((ready == 0 || errno == EINTR) && steadySeconds() < seconds)
            continue;
        return false;
    }
}
#else
WakeSignal::WakeSignal() noexcept = default;
WakeSignal::~WakeSignal() = default;
void WakeSignal::signal() noexcept {}

bool WakeSignal::waitUntil (double seconds) noexcept
{
    sleepUntilSteady (seconds);
    return false;
}
#endif
} // namespace orvoltc
