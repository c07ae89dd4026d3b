#include "WindowsSession.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <io.h>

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

LRESULT CALLBACK closeTargetProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
        case WM_CLOSE:
            if (requested != nullptr)
                requested->store (true);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wParam != FALSE && saveAtSessionEnd)
                saveAtSessionEnd();
            return 0;
        default:
            return DefWindowProcW (window, message, wParam, lParam);
    }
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
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = closeTargetProc;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"OrvoLtcMonitorHeadless";
    RegisterClassW (&windowClass);
    // Top-level (taskkill looks for those) and never shown.
    CreateWindowExW (0, windowClass.lpszClassName, L"Orvo LTC Monitor", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance,
                     nullptr);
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
