#include "support/case_runner.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/case_journal.hpp"
#include "support/scratch_dir.hpp"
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

// A case's own message puts whole streams of the tool into its placeholders,
// at most two of them. A message this long shows them whole up to 256 KiB
// each, with the case's own text around them.
constexpr std::size_t kWholeStreamShown = 256 * 1024;
constexpr std::size_t kCasesOwnText = 8 * 1024;
constexpr std::size_t kWholeMessageShown = 2 * (kWholeStreamShown + kCasesOwnText);
// A longer one (the streams are kept up to 64 MiB) keeps its head and tail,
// and the whole of it is saved to a file the report names. Each end holds a
// whole stream of 256 KiB with the text before or after it, so a stream of
// that size stays whole beside one of any size: the first of the two is in
// the head, the second in the tail.
constexpr std::size_t kLongMessageHead = kWholeStreamShown + kCasesOwnText;
constexpr std::size_t kLongMessageTail = kWholeStreamShown + kCasesOwnText;
constexpr const char* kSavedMessageFile = "case-message.txt";

// Writes `message` whole to a new file that outlives the run: its path, or
// why it could not be saved.
std::string save_whole_message(const std::string& message) {
    const auto dir = make_lasting_dir();
    if (const auto* reason = std::get_if<std::string>(&dir)) return "it could not be saved: " + *reason;
    const auto file = std::get<std::filesystem::path>(dir) / kSavedMessageFile;
    std::ofstream out(file, std::ios::binary);
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    out.close();
    if (!out) return "it could not be saved: writing " + platform::path_to_utf8(file) + " failed";
    return "the whole message is in " + platform::path_to_utf8(file);
}

std::string with_report(const std::string& message, const CaseJournal& journal) {
    return shown_case_message(message) + "\n\n" + journal.report();
}

}  // namespace

std::string shown_case_message(const std::string& message) {
    if (message.size() <= kWholeMessageShown) return message;
    return head_and_tail(message, kLongMessageHead, kLongMessageTail) +
           fmt::format("\n[the case's message is {} bytes, too long to show whole; {}]", message.size(),
                       save_whole_message(message));
}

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
