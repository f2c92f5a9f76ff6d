#pragma once

// Running one case of the suite so that its failure report lets a maintainer
// see and replay what happened: after the case's own message come its
// launches (each as a command to paste into a shell) and its scratch
// directories as they were when it failed. A passing case reports nothing extra.

#include <filesystem>
#include <optional>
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
// its head and tail, each long enough for one such stream, and a note. The
// whole message is saved to `save_as` when one is given (beside what is kept
// of the case: its home, its XML report), and the note names that file;
// otherwise nothing is written, and the note says how to keep it.
std::string shown_case_message(const std::string& message,
                               const std::optional<std::filesystem::path>& save_as = std::nullopt);

// Where a failed case's long message is saved whole: in the case's home when
// it is kept (VESK_SUITE_KEEP_FAILED=1), else beside the XML or JSON report
// GoogleTest writes (--gtest_output), named after the case; none when neither
// is kept, so that nothing of the case outlives the run.
std::optional<std::filesystem::path> saved_message_path(const std::optional<std::filesystem::path>& kept_home);

}  // namespace test_support
