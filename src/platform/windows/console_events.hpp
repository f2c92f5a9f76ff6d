#pragma once

// Console control events that end the process: what the Windows half's
// handlers share about them.

#include <windows.h>

namespace platform::windows {

// Closing the console, logoff and shutdown: the system ends the process as
// soon as the handler returns, or when its wait for the handler runs out
// (5 s by default for each, SPI_GETHUNGAPPTIMEOUT and SPI_GETWAITTOKILLTIMEOUT;
// 20 s for a service at shutdown). Ctrl+C and Ctrl+Break end nothing by
// themselves once a handler takes them.
inline bool ends_the_process(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// The longest the system waits for a handler of such an event (a service's
// at shutdown): a handler that keeps the process alive to finish its work
// waits at most this long, then lets the system end it. The system may end
// it sooner; where nothing ends it (wine), the process goes on after this.
inline constexpr DWORD kEndingEventWaitMs = 20'000;

}  // namespace platform::windows
