#pragma once

namespace orvoltc
{
// Wakes a sleeping thread early from any other, the audio thread too: a signal costs one system
// call and takes no lock. Where the system has none here (anything but Linux), `available()` is
// false and the sleeper looks for itself.
class WakeSignal
{
public:
    WakeSignal() noexcept;
    ~WakeSignal();
    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;

    bool available() const noexcept { return handle >= 0; }

    void signal() noexcept;

    // Sleeps until `seconds` of the steady clock or a signal, whichever comes first; returns
    // whether a signal came (which it takes: the next wait sleeps again). Without one, as
    // sleepUntilSteady.
    bool waitUntil (double seconds) noexcept;

private:
    int handle = -1;
};
} // namespace orvoltc
