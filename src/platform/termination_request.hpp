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

// The other way to meet a request, for a loop that must finish the work in
// hand (a message half written, a child it waits for) before it ends: from
// now on a request only marks the program as asked to end, and the loop ends
// by itself once termination_requested() says so. Whoever asked bounds the
// wait and kills after it. On Windows closing the console, logoff and
// shutdown end the process as soon as the handler returns: the handler holds
// the process until the program ends by itself (the system's wait, 5 s by
// default, bounds it). Not together with on_termination_request.
void note_termination_requests();
bool termination_requested();

}  // namespace platform
