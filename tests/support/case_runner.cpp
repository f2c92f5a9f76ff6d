#include "support/case_runner.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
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

// Writes `message` whole to `file`: where it is, or why it could not be saved.
std::string save_whole_message(const std::string& message, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    out.close();
    if (!out) return "it could not be saved: writing " + platform::path_to_utf8(file) + " failed";
    return "the whole message is in " + platform::path_to_utf8(file);
}

std::string with_report(const std::string& message, const CaseJournal& journal) {
    return shown_case_message(message, saved_message_path(journal.kept_home())) + "\n\n" + journal.report();
}

// The folder of the report GoogleTest writes ("xml", "xml:FILE", "xml:DIR/",
// and the same for json), or none when it writes none.
std::optional<std::filesystem::path> report_folder() {
    const std::string output = GTEST_FLAG_GET(output);
    for (const std::string_view format : {"xml", "json"}) {
        if (!output.starts_with(format)) continue;
        const std::string_view rest = std::string_view(output).substr(format.size());
        if (!rest.empty() && rest.front() != ':') continue;
        const std::string_view path = rest.empty() ? rest : rest.substr(1);
        if (path.empty()) return std::filesystem::current_path();  // test_detail.xml in the current folder
        if (path.back() == '/' || path.back() == '\\') return platform::path_from_utf8(path);
        const auto folder = platform::path_from_utf8(path).parent_path();
        return folder.empty() ? std::filesystem::current_path() : folder;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> saved_message_path(const std::optional<std::filesystem::path>& kept_home) {
    if (kept_home) return *kept_home / kSavedMessageFile;
    const auto folder = report_folder();
    if (!folder) return std::nullopt;
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() + "." : std::string();
    return *folder / platform::path_from_utf8(name + kSavedMessageFile);
}

std::string shown_case_message(const std::string& message, const std::optional<std::filesystem::path>& save_as) {
    if (message.size() <= kWholeMessageShown) return message;
    const std::string whole =
        save_as ? save_whole_message(message, *save_as)
                : std::string("its middle is left out and saved nowhere, as nothing of the case is kept: to keep it "
                              "whole, run with VESK_SUITE_KEEP_FAILED=1 (it is saved in the kept home) or "
                              "--gtest_output=xml:FILE (beside the report)");
    return head_and_tail(message, kLongMessageHead, kLongMessageTail) +
           fmt::format("\n[the case's message is {} bytes, too long to show whole; {}]", message.size(), whole);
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
