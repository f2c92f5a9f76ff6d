#pragma once

// Running one case of the suite so that its failure report lets a maintainer
// see and replay what happened: after the case's own message come its
// launches (each as a command to paste into a shell) and its scratch
// directories as they were when it failed. A passing case reports nothing extra.

#include <string>

namespace test_support {

// Reads the suite's own settings from its environment and removes them from
// it, so that they never reach the tool:
//   VESK_SUITE_KEEP_FAILED=1  leave a failed case's scratch directories in place
// Call once at the start of main, before any thread starts.
void read_suite_settings();

// Whether VESK_SUITE_KEEP_FAILED=1 was given.
bool keep_failed_cases();

// Runs `body` as a case of the running GoogleTest test. A CaseFailure is
// reported at the place that threw it; any failure of the case (a GoogleTest
// assertion too) gets the report described above. `file` and `line` locate the
// case's row, where a report without a place of its own is filed.
void run_case(void (*body)(), const char* file, int line);

// Lets a case's journal learn of a failed GoogleTest assertion at the moment it
// fails, on the case's own thread, so its directories are described before the
// case stops its agents and removes them. Call once before RUN_ALL_TESTS.
void watch_assertion_failures();

// A case's message as its report shows it: whole up to about 528 KiB, so
// that each of the two streams it may hold is whole up to 256 KiB; past that
// its head and tail, each long enough for one such stream, and a note naming
// the file under the temporary directory that holds the whole message.
std::string shown_case_message(const std::string& message);

}  // namespace test_support
