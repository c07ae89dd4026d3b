#pragma once

#include <atomic>
#include <functional>

// What a Windows program built for the GUI subsystem lacks and a console program has:
// output on the console it was started from, and a clean stop on Ctrl+C, a closed
// console, log-off and shut-down, and on a plain taskkill also when it shows no window.
// Each asks the app to quit through `quitRequested` (read by its timer), so the settings
// are saved on the way out. Elsewhere these do nothing.
namespace windowssession
{
// Output to the console of the program that started this one (cmd, PowerShell), where it
// is not already redirected to a file or a pipe.
void attachToParentConsole();

// From now on the console's stop events set `quitRequested`; those after which Windows ends
// the process (a closed console, log-off, shut-down) wait for `quitFinished` a few seconds.
void stopCleanlyOnConsoleEvents (std::atomic<bool>& quitRequested);

// For a program without a window: a plain taskkill posts a close request to each of its
// hidden top-level windows, which then asks the app to quit (setting `quitRequested`)
// instead of destroying the window; at the end of a session `saveNow` runs before Windows
// ends the program. Call once the app's windows are made, on the message thread.
void listenForCloseRequests (std::atomic<bool>& quitRequested, std::function<void()> saveNow);

// The app has saved and is about to end.
void quitFinished();
} // namespace windowssession
