#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

class MonitorProcessor;

// Running without a window: whether one can be shown, the signals a service is stopped and
// told to re-read its settings with, and the line a second that says what the window would.
namespace headless
{
// Whether a window can be shown. On Linux the framework crashes creating a window without an
// X server, so the server is asked before any window code runs.
bool displayAvailable();

// SIGTERM and SIGINT (a session ending, Ctrl+C) ask for a normal quit, so that the settings are
// saved; SIGHUP for the settings file to be read again.
void listenForSignals();
// Set by the signals (and on Windows by the console's and the session's events); each taken once.
std::atomic<bool>& terminationRequest() noexcept;
bool takeReloadRequest() noexcept;

// The window's reading as a line: timecode, rate, state, outputs, offsets.
juce::String statusLine (const MonitorProcessor& processor);
} // namespace headless
