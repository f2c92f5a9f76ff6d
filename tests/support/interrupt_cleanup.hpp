#pragma once

namespace test_support {

// What a test program does when it is interrupted (Ctrl+C, SIGTERM, SIGHUP,
// or a console event on Windows) in the middle of a run: it kills the process
// tree of every launch in progress, stops every live agent a running case
// started, ends every detached process a test started, removes every scratch
// directory still owned, and then ends as the signal would have ended it.
// Without it, an interrupt would leave the homes in the temporary directory
// and the agents running, and the launched trees, which lead process groups
// of their own, would never see a terminal's Ctrl+C.
//
// Call once at the start of main, before any case runs.
void clean_up_on_interrupt();

// Returns `status` (RUN_ALL_TESTS's result), unless an interrupt cleanup is in
// progress: then it waits for the cleanup to end the program, so the last case
// finishing cannot end it first with a cleanup half done.
int unless_interrupted(int status);

}  // namespace test_support
