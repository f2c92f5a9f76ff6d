#include "support/case_runner.hpp"

#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/case_journal.hpp"
#include "support/text.hpp"

namespace test_support {

namespace {

constexpr const char* kKeepFailedVariable = "VESK_SUITE_KEEP_FAILED";

bool g_keep_failed = false;  // set once in read_suite_settings, before any case runs

class AssertionFailureWatcher : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        // Reported on the thread that failed, so this is the failing case's journal.
        if (result.failed()) note_case_failure();
    }
};

// How much of a case's own message a report shows. A case may put a whole
// stream of the tool into its message; the streams are kept up to 64 MiB.
constexpr std::size_t kShownMessageHead = 16 * 1024;
constexpr std::size_t kShownMessageTail = 4 * 1024;

std::string with_report(const std::string& message, const CaseJournal& journal) {
    return head_and_tail(message, kShownMessageHead, kShownMessageTail) + "\n\n" + journal.report();
}

}  // namespace

void read_suite_settings() {
    g_keep_failed = platform::get_env(kKeepFailedVariable) == "1";
    platform::remove_env(kKeepFailedVariable);
}

bool keep_failed_cases() { return g_keep_failed; }

void watch_assertion_failures() { testing::UnitTest::GetInstance()->listeners().Append(new AssertionFailureWatcher); }

void run_case(void (*body)(), const char* file, int line) {
    CaseJournal journal(g_keep_failed);
    // Failures reported before this case started belong to nobody here.
    const bool failed_before = testing::Test::HasFailure();
    try {
        body();
    } catch (const CaseFailure& failure) {
        ADD_FAILURE_AT(failure.where().file_name(), static_cast<int>(failure.where().line()))
            << with_report(failure.what(), journal);
        return;
    } catch (const std::exception& error) {
        // Said the way GoogleTest says it when it catches one itself.
        ADD_FAILURE_AT(file, line) << with_report(
            std::string("C++ exception with description \"") + error.what() + "\" thrown in the test body.", journal);
        return;
    }
    // A GoogleTest assertion has already reported its own message; the report
    // follows it as a failure of its own, at the case's row.
    if (!failed_before && testing::Test::HasFailure()) {
        const std::string report = journal.report();
        GTEST_MESSAGE_AT_(file, line, report.c_str(), testing::TestPartResult::kNonFatalFailure);
    }
}

}  // namespace test_support
