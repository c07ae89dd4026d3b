#include "WindowsSession.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <io.h>
#include <vector>

namespace
{
std::atomic<bool>* requested = nullptr;
std::function<void()> saveAtSessionEnd;
HANDLE finished = nullptr; // set once the app has saved

BOOL WINAPI onConsoleEvent (DWORD event)
{
    if (requested == nullptr)
        return FALSE;
    requested->store (true);
    // After these Windows ends the process once the handler returns (or after 5 s): wait for the save.
    if ((event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) && finished != nullptr)
        WaitForSingleObject (finished, 4500);
    return TRUE;
}

// The program's own top-level windows, hidden ones too (the framework's message window
// among them), each with the procedure it had: a close request must not destroy them.
struct Guarded
{
    HWND window;
    WNDPROC original;
};
std::vector<Guarded> guarded;
bool savedAtSessionEnd = false;

LRESULT CALLBACK closeGuardProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC original = nullptr;
    for (const auto& g : guarded)
        if (g.window == window)
            original = g.original;
    if (message == WM_CLOSE)
    {
        // A plain taskkill posts this to every top-level window of the program; left to the
        // default, it would destroy the framework's message window and with it every timer.
        if (requested != nullptr)
            requested->store (true);
        return 0;
    }
    if (message == WM_ENDSESSION && wParam != FALSE && !savedAtSessionEnd && saveAtSessionEnd)
    {
        savedAtSessionEnd = true;
        saveAtSessionEnd();
    }
    return original != nullptr ? CallWindowProcW (original, window, message, wParam, lParam)
                               : DefWindowProcW (window, message, wParam, lParam);
}

BOOL CALLBACK guardWindow (HWND window, LPARAM)
{
    const auto original = reinterpret_cast<WNDPROC> (GetWindowLongPtrW (window, GWLP_WNDPROC));
    if (original != closeGuardProc)
    {
        guarded.push_back ({ window, original });
        SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (closeGuardProc));
    }
    return TRUE;
}
} // namespace

namespace windowssession
{
void attachToParentConsole()
{
    if (AttachConsole (ATTACH_PARENT_PROCESS) == 0)
        return;
    // Keep what was redirected; only what goes nowhere goes to the console.
    if (_fileno (stdout) < 0 || _get_osfhandle (_fileno (stdout)) < 0)
        (void) freopen ("CONOUT$", "w", stdout);
    if (_fileno (stderr) < 0 || _get_osfhandle (_fileno (stderr)) < 0)
        (void) freopen ("CONOUT$", "w", stderr);
}

void stopCleanlyOnConsoleEvents (std::atomic<bool>& quitRequested)
{
    requested = &quitRequested;
    if (finished == nullptr)
        finished = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
}

void listenForCloseRequests (std::atomic<bool>& quitRequested, std::function<void()> saveNow)
{
    requested = &quitRequested;
    saveAtSessionEnd = std::move (saveNow);
    EnumThreadWindows (GetCurrentThreadId(), guardWindow, 0);
}

void quitFinished()
{
    if (finished != nullptr)
        SetEvent (finished);
}
} // namespace windowssession
#else
namespace windowssession
{
void attachToParentConsole() {}
void stopCleanlyOnConsoleEvents (std::atomic<bool>&) {}
void listenForCloseRequests (std::atomic<bool>&, std::function<void()>) {}
void quitFinished() {}
} // namespace windowssession
#endif
