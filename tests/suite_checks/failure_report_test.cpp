// The suite's failure report, seen as a maintainer sees it: the suite is built
// against a tool whose "list" answers wrongly (misbehaving-vesk) and run on a
// case that launches "list" and on one that passes.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/process.hpp"
#include "support/captured_runs.hpp"
#include "support/fixtures.hpp"
#include "support/scratch_dir.hpp"

using namespace test_support;

namespace {

namespace fs = std::filesystem;
using process_test::run_ok;

constexpr const char* kFailingCase = "handoff_integration.handoff_none_when_manifest_missing_passes_through";
constexpr const char* kPassingCase = "handoff_integration.trampoline_guard_breaks_infinite_loop";
// Its poll, which has no limit of its own, floods standard output without end.
constexpr const char* kFloodedCase = "handoff_integration.handoff_child_does_not_wipe_inbox";
// Two cases, as one GoogleTest filter: the first one's control run writes
// about 120 KiB to standard error, the second one's poll about 1 MiB, each
// with a marker in the middle.
constexpr const char* kLongAndHugeStderrCases = "handoff_integration.handoff_child_env_bypasses_duplicate_guard:"
                                                "handoff_integration.under_wrapper_env_causes_exit_2_and_defer_tag";
// Its poll writes more to standard error than the suite keeps, then the text the case forbids.
constexpr const char* kCutCase = "handoff_integration.under_wrapper_env_without_handoff_polls_normally";
// Its live start leaves a process holding both streams after the tool ended; the case's limit is 30 s.
constexpr const char* kHeldCase = "handoff_integration.psyche_relocate_on_start";
constexpr const char* kTreeHeading = "Scratch directories of this case when it failed:\n";
const std::string kBrokenListError = "vesk: list is broken in this build on purpose\n";

struct SuiteRun {
    platform::RunResult result;
    std::string output;  // what the suite printed, as a person reads it
};

SuiteRun run_suite(const char* filter, std::vector<std::pair<std::string, std::string>> env = {},
                   std::vector<std::string> extra_args = {}) {
    auto request = process_test::request_for(MISBEHAVING_SUITE, {std::string("--gtest_filter=") + filter});
    // Past the longest limit of a case (30 s), with room for a busy machine.
    request.time_limit = std::chrono::seconds(90);
    request.args.insert(request.args.end(), extra_args.begin(), extra_args.end());
    request.env_overrides = std::move(env);
    SuiteRun run{run_ok(request), {}};
    run.output = run.result.stdout_bytes + run.result.stderr_bytes;
    return run;
}

// The line after `heading` in `text`, or empty.
std::string line_after(const std::string& text, const std::string& heading) {
    const auto at = text.find(heading);
    if (at == std::string::npos) return {};
    const auto start = at + heading.size();
    return text.substr(start, text.find('\n', start) - start);
}

std::string first_replay_line(const std::string& output) { return line_after(output, "[1] "); }
std::string first_scratch_dir(const std::string& output) { return line_after(output, kTreeHeading); }

TEST(FailureReport, FollowsTheCasesMessageWithTheLaunchesAndTheHomeAsItWas) {
    const ScratchDir scratch;
    const fs::path xml = scratch.path() / "report.xml";
    const auto run = run_suite(kFailingCase, {}, {"--gtest_output=xml:" + xml.string()});
    EXPECT_EQ(run.result.exit_code, 1) << run.output;
    const std::string& out = run.output;

    // The case's own failure comes first, at its own line; the report follows it.
    const auto message = out.find("pass_through.cpp:");
    const auto launches = out.find(
        "Launches of this case, in order (1); each first line replays it:\n[1] : | env -u ZEL_TRAMPOLINE_GUARD -u "
        "VESK_HANDOFF_CHILD -u VESK_UNDER_WRAPPER -u VESK_HANDOFF_UNUSABLE -u VESK_SESSION_ID -u "
        "VESK_KEEP_DELIVERED -u VESK_PSYCHE_WRAPPER HOME=");
    const auto tree = out.find(kTreeHeading);
    ASSERT_NE(message, std::string::npos) << out;
    ASSERT_NE(launches, std::string::npos) << out;
    ASSERT_NE(tree, std::string::npos) << out;
    EXPECT_LT(message, launches);
    EXPECT_LT(launches, tree);

    EXPECT_NE(out.find("misbehaving-vesk list\n    -> exit code 3 after "), std::string::npos) << out;
    EXPECT_NE(out.find("(the suite's safety limit of 3 s); stdout 0 bytes, stderr " +
                       std::to_string(kBrokenListError.size()) + " bytes\n"),
              std::string::npos)
        << out;
    // The home's files with their sizes and text, and no trace of the suite's
    // own setting reaching the tool.
    for (const char* entry :
         {"  .claude/\n", "  .claude/LIVE_AGENT_IDS.json  25 bytes\n    | {\"ids\":[],\"last_used\":\"\"}\n",
          "  .claude/settings.json  ", "  tool-environment.txt  28 bytes\n    | VESK_SUITE_KEEP_FAILED unset\n"})
        EXPECT_NE(out.find(entry), std::string::npos) << entry << "\nin:\n" << out;

    // Without VESK_SUITE_KEEP_FAILED the home is gone all the same.
    const std::string home = first_scratch_dir(out);
    ASSERT_FALSE(home.empty());
    EXPECT_FALSE(fs::exists(home));

    // A CI system reading the XML report sees the same.
    const std::string report = read_file(xml);
    EXPECT_NE(report.find("Launches of this case, in order (1)"), std::string::npos) << report;
    EXPECT_NE(report.find("tool-environment.txt  28 bytes"), std::string::npos) << report;
}

TEST(FailureReport, KeepsAFailedCasesDirectoriesWhenAskedAndItsReplayLineReproducesTheRun) {
    const auto run = run_suite(kFailingCase, {{"VESK_SUITE_KEEP_FAILED", "1"}});
    const std::string home = first_scratch_dir(run.output);
    ASSERT_FALSE(home.empty()) << run.output;
    EXPECT_NE(run.output.find("\nKept in place for inspection (VESK_SUITE_KEEP_FAILED=1):\n  " + home + "\n"),
              std::string::npos)
        << run.output;
    ASSERT_TRUE(fs::is_directory(home)) << run.output;
    // The setting is the suite's: the tool never sees it.
    EXPECT_EQ(read_file(fs::path(home) / "tool-environment.txt"), "VESK_SUITE_KEEP_FAILED unset");

    // Pasted into a shell, the replay line runs the same launch again.
    const std::string replay = first_replay_line(run.output);
    fs::remove(fs::path(home) / "tool-environment.txt");
    const auto replayed = run_ok(process_test::request_for("/bin/sh", {"-c", replay}));
    EXPECT_EQ(replayed.exit_code, 3) << replay;
    EXPECT_EQ(replayed.stderr_bytes, kBrokenListError);
    EXPECT_EQ(read_file(fs::path(home) / "tool-environment.txt"), "VESK_SUITE_KEEP_FAILED unset");

    std::error_code ignored;
    fs::remove_all(home, ignored);
}

TEST(FailureReport, APassingCaseAddsNothing) {
    const auto run = run_suite(kPassingCase, {{"VESK_SUITE_KEEP_FAILED", "1"}});
    EXPECT_EQ(run.result.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Launches of this case"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Kept in place"), std::string::npos) << run.output;
}

TEST(FailureReport, AFloodingToolFailsItsCaseAtTheSafetyLimitWithTheSuitesMemoryAndReportBounded) {
    const auto run = run_suite(kFloodedCase);
    const std::string& out = run.output;
    EXPECT_EQ(run.result.exit_code, 1) << out.substr(0, 64 * 1024);
    EXPECT_NE(out.find("failed to run vesk poll: vesk did not finish within the 3 s safety limit"), std::string::npos)
        << out.substr(0, 64 * 1024);
    // The stream was cut at the capture limit, and the report says so.
    EXPECT_NE(out.find(" bytes in all, only the first " + std::to_string(platform::kCaptureLimit) + " kept"),
              std::string::npos)
        << out.substr(0, 64 * 1024);
    // A head and a tail of the stream, twice (the message and GoogleTest's
    // summary of it), and the rest of the report: nowhere near the stream.
    EXPECT_LT(out.size(), std::size_t{64 * 1024});

    // The largest child this test waited for, the suite itself: it keeps the
    // capture limit of the stream and not much more. Unbounded, it held
    // everything the tool wrote in the 3 s, gigabytes on an idle machine.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    const long peak_kib = usage.ru_maxrss;
    std::cout << "peak resident memory of the suite against the flooding tool: " << peak_kib / 1024 << " MiB\n";
    EXPECT_LT(peak_kib, static_cast<long>(2 * platform::kCaptureLimit / 1024));
}

// The plain launch would wait for ever on a stream a left-behind process
// holds; the case's limit ends the wait, and the case fails there instead of
// passing on what the tool did before it ended.
TEST(FailureReport, AStreamHeldPastTheToolsEndFailsTheCaseThatWouldOtherwisePass) {
    const auto run = run_suite(kHeldCase);
    EXPECT_EQ(run.result.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("failed to run live start for relocate: a process kept its standard output and standard "
                              "error open after vesk ended until its 30 s limit, where it was killed with vesk's "
                              "process tree"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("-> exit code 0 after "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("; a process it left behind held its standard output and standard error open after "
                              "it ended, until it was killed with the tree at the limit"),
              std::string::npos)
        << run.output;
}

// The case forbids a text the tool wrote after what the suite keeps of the
// stream: the case fails on the cut instead of passing on the part kept.
TEST(FailureReport, AStreamCutAtTheCaptureLimitFailsTheCaseThatWouldOtherwisePass) {
    const auto run = run_suite(kCutCase);
    const std::string shown = run.output.substr(0, 64 * 1024);
    EXPECT_EQ(run.result.exit_code, 1) << shown;
    EXPECT_NE(run.output.find("failed to run vesk poll: vesk wrote " + std::to_string(platform::kCaptureLimit + 41) +
                              " bytes to standard error, which the suite cut at the " +
                              std::to_string(platform::kCaptureLimit) +
                              " bytes it keeps of a stream, so the case's checks could not see all of it"),
              std::string::npos)
        << shown;
    EXPECT_LT(run.output.size(), std::size_t{64 * 1024});
}

// A case's message quotes whole streams. Up to 256 KiB a stream is shown
// whole; a longer message keeps its head and tail and is saved whole beside
// the XML report, in a file the report names. Run without a report to keep
// (or a kept home), the suite leaves nothing in its temporary folder.
TEST(FailureReport, ACasesMessageShowsAWholeStreamOrSavesOneTooLongToShow) {
    const ScratchDir reports;
    const ScratchDir temporary;
    const auto unkept = run_suite(kLongAndHugeStderrCases, {{"TMPDIR", temporary.path().native()}});
    EXPECT_EQ(unkept.result.exit_code, 1) << unkept.output.substr(0, 64 * 1024);
    EXPECT_NE(unkept.output.find("too long to show whole; its middle is left out and saved nowhere"), std::string::npos)
        << unkept.output.substr(0, 64 * 1024);
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "the failed cases left files in the temporary folder";

    const auto run =
        run_suite(kLongAndHugeStderrCases, {}, {"--gtest_output=xml:" + (reports.path() / "report.xml").native()});
    const std::string& out = run.output;
    EXPECT_EQ(run.result.exit_code, 1) << out.substr(0, 64 * 1024);
    EXPECT_NE(out.find("control run must emit DUPLICATE (validates guard works); got: ....."), std::string::npos);
    EXPECT_NE(out.find("MIDDLE-OF-A-LONG-STDERR"), std::string::npos) << "the middle of a 120 KiB stream is lost";

    EXPECT_NE(out.find("exit code must be 2 for HANDOFF_DEFER; stderr='....."), std::string::npos);
    EXPECT_EQ(out.find("MIDDLE-OF-A-HUGE-STDERR"), std::string::npos);
    const std::string saved_at = "too long to show whole; the whole message is in ";
    const auto at = out.find(saved_at);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 64 * 1024);
    const auto start = at + saved_at.size();
    const fs::path saved = out.substr(start, out.find(']', start) - start);
    EXPECT_EQ(saved,
              reports.path() / "handoff_integration.under_wrapper_env_causes_exit_2_and_defer_tag.case-message.txt");
    const std::string message = read_file(saved);
    EXPECT_NE(message.find("exit code must be 2 for HANDOFF_DEFER; stderr='"), std::string::npos)
        << message.substr(0, 256);
    EXPECT_NE(message.find("MIDDLE-OF-A-HUGE-STDERR"), std::string::npos);
    EXPECT_GT(message.size(), std::size_t{1024 * 1024});
    // Two messages and their reports: a few hundred KiB, not the streams.
    EXPECT_LT(out.size(), std::size_t{1024 * 1024});
}

}  // namespace
