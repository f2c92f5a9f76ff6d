// Windows runs a console control handler on a thread of its own, so the
// cleanup runs right there; the program then ends as Ctrl+C would end it.

#include "platform/termination_request.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/windows/console_events.hpp"

namespace platform {

namespace {

std::function<void()>* g_cleanup = nullptr;  // set once, before the handler is installed
std::once_flag g_cleanup_once;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // A second event waits here until the first cleanup is done, then
            // the process is gone.
            std::call_once(g_cleanup_once, [] { (*g_cleanup)(); });
            ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        default: return FALSE;
    }
}

std::atomic<bool> g_requested{false};

// Every request is noted. Ctrl+C and Ctrl+Break end nothing once taken.
// Closing the console, logoff and shutdown end the process as soon as this
// handler returns, so it does not return: the loop sees the request, finishes
// the work in hand and ends the program, which ends this thread too. Only
// when the program has not ended within the system's longest wait does the
// handler give up and let the system end it.
BOOL WINAPI note_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !windows::ends_the_process(event)) return FALSE;
    g_requested = true;
    if (windows::ends_the_process(event)) Sleep(windows::kEndingEventWaitMs);
    return TRUE;
}

}  // namespace

void note_termination_requests() { SetConsoleCtrlHandler(note_console_event, TRUE); }

bool termination_requested() { return g_requested; }

void on_termination_request(std::function<void()> cleanup) {
    g_cleanup = new std::function<void()>(std::move(cleanup));  // lives as long as the program
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
