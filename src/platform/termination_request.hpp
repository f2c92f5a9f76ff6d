#pragma once

// Noticing that the program is asked to end from outside, so it can clean up
// first: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl+C, Ctrl+Break, closing the
// console, logoff and shutdown on Windows.

#include <functional>

namespace platform {

// From now on a termination request runs `cleanup` once, on a thread of its
// own (never in a signal handler, so it may allocate, lock and launch), and
// then ends the program the way the request would have: on POSIX the signal is
// raised again at its default action, so the exit status says which signal
// ended it; on Windows the exit code is STATUS_CONTROL_C_EXIT. Requests that
// arrive while `cleanup` runs change nothing. Call it once, early in main.
void on_termination_request(std::function<void()> cleanup);

}  // namespace platform
