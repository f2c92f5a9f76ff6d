// The suite's machinery: fixture texts byte for byte, the files laid in a
// home, scratch directories, and the tool command against a child program.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "handoff/handoff.hpp"
#include "json/json.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/case_runner.hpp"
#include "support/fixture_texts.hpp"
#include "support/fixtures.hpp"
#include "support/launch_record.hpp"
#include "support/scratch_dir.hpp"
#include "support/tool_command.hpp"
#include "support/tool_exe.hpp"

using namespace test_support;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The message of the CaseFailure `step` throws, or "" when it throws none.
template <typename Step>
std::string failure_of(Step step) {
    // Just `CaseFailure` is caught. Any other exception passes through and fails the calling test,
    // so an unexpected error cannot be mistaken for a message.
    try {
        step();
    } catch (const CaseFailure& failure) {
        // Returning a `std::string` copies the text before the exception object is destroyed at
        // the end of the handler.
        return failure.what();
    }
    return "";
}

// Both values are built from one path, `LIVE` being the tool followed by ` live`. A blank inside
// the path, as in `/opt/build dir/vesk`, is kept without quoting.
TEST(FixtureTexts, SettingsHoldTheToolPathWithForwardSlashes) {
    const struct {
        const char* tool;
        const char* settings;
    } cases[] = {
        {R"(C:\Users\me\AppData\vesk.exe)",
         R"({"env":{"VESK":"C:/Users/me/AppData/vesk.exe","LIVE":"C:/Users/me/AppData/vesk.exe live"},"hooks":{}})"},
        {"/opt/build dir/vesk",
         R"({"env":{"VESK":"/opt/build dir/vesk","LIVE":"/opt/build dir/vesk live"},"hooks":{}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_json(c.tool), c.settings) << c.tool;
}

// The expected texts are spelled out in full, so key order and spacing are checked too. Each `\`
// becomes `\\` as JSON requires, and the UTF-8 bytes of `ünï` stay as they are.
TEST(FixtureTexts, ManifestDoublesBackslashesAndChangesNothingElse) {
    const struct {
        const char* dir;
        const char* manifest;
    } cases[] = {
        {R"(C:\Users\me\Temp\vesk-handoff-1)",
         R"({"version":2,"plugins":{"zel@quenta":[{"installPath":"C:\\Users\\me\\Temp\\vesk-handoff-1","version":"test-bin-b","scope":"user"}]}})"},
        {"/tmp/a b/ünï/x.y",
         R"({"version":2,"plugins":{"zel@quenta":[{"installPath":"/tmp/a b/ünï/x.y","version":"test-bin-b","scope":"user"}]}})"},
    };
    // path_from_utf8: a plain char path would be read in the ANSI code page on Windows.
    for (const auto& c : cases) EXPECT_EQ(manifest_json(platform::path_from_utf8(c.dir)), c.manifest) << c.dir;
}

TEST(FixtureTexts, ManifestReadsBackAsTheDirectoryEvenWithAQuoteInIt) {
    // Covers backslashes, quotes and a real tab, since `\t` in the last, non-raw literal is a
    // control character that JSON does not allow bare in a string. The names are plain ASCII, so
    // passing them as `char` paths does no harm here.
    for (const char* dir : {R"(C:\a\b)", R"(/tmp/say "hi"\there)", "/tmp/tab\there"}) {
        const auto parsed = json::Document::parse(manifest_json(dir));
        // An assertion, because the next line dereferences the parse result.
        ASSERT_TRUE(parsed) << manifest_json(dir);
        EXPECT_EQ(handoff::extract_install_path(parsed->root()), std::optional<std::string_view>(dir));
    }
}

TEST(FixtureTexts, PerchRecordsHaveTheirKeysInOrder) {
    // Compared as text rather than as parsed JSON, so a change in key order fails even though the
    // data would be equal.
    EXPECT_EQ(listener_record("dup-bypass-test", 4242),
              R"({"vesk_id":"dup-bypass-test","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4242,)"
              R"("session_id":"test","state":"listener"})");
    // The `-psyche` ending of `vesk_id` is added to the name passed in. The session id is spelled
    // `phase25-relo`, with a hyphen, and so is not simply the argument repeated.
    EXPECT_EQ(psyche_record("phase25relo"),
              R"({"vesk_id":"phase25relo-psyche","started":"2026-05-21T00:00:00Z","mode":"poll","pid":4294967295,)"
              R"("session_id":"phase25-relo","state":"psyche"})");
}

TEST(SetupHome, LaysSettingsAndIdListAndTheManifestOnlyWhenGiven) {
    const ScratchDir bare = setup_home();
    // A reference into `bare`, which has to stay alive while `h` is used.
    const fs::path& h = bare.path();
    EXPECT_TRUE(fs::is_directory(h / ".claude" / "plugins"));
    EXPECT_FALSE(fs::exists(plugin_manifest_path(h)));
    // Setting up a home does not make `.zel`; a case that needs it has to bring it about itself.
    EXPECT_FALSE(fs::exists(h / ".zel"));
    EXPECT_EQ(read_file(h / ".claude" / "settings.json"), settings_json(tool_exe_path()));
    EXPECT_EQ(read_file(h / ".claude" / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");

    // The manifest text is written as given, without being checked, so a case can lay a broken one
    // on purpose.
    const ScratchDir with_manifest = setup_home("NOT JSON");
    EXPECT_EQ(read_file(plugin_manifest_path(with_manifest.path())), "NOT JSON");
}

TEST(Perches, LayingTwiceLeavesOnePerchWithTheNewerRecord) {
    const ScratchDir home = setup_home();
    const fs::path perch = make_perch(home.path(), "inbox-preserve-test");
    EXPECT_EQ(perch, veskery_path(home.path()) / "inbox-preserve-test");
    // Both files get old content first, so the second call has something to replace; otherwise a
    // call that did nothing would pass as well.
    write_file(perch / "info.json", "stale");
    write_file(perch / "ready", "stale");

    EXPECT_EQ(make_perch(home.path(), "inbox-preserve-test"), perch);
    // The record carries the process id of the running test, not a made-up number.
    EXPECT_EQ(read_file(perch / "info.json"), listener_record("inbox-preserve-test", platform::current_pid()));
    EXPECT_TRUE(fs::is_regular_file(perch / "ready"));
    // The file went from the five bytes of `stale` back to none, so it was emptied and not just
    // left in place.
    EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
    EXPECT_TRUE(fs::is_empty(perch / "inbox"));
    // Counts the directory's entries by walking it to the end: one perch, not a second one beside
    // the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(veskery_path(home.path())), fs::directory_iterator()), 1);
}

TEST(Perches, PsychePerchLiesFlatBesideTheAgent) {
    const ScratchDir home = setup_home();
    const fs::path perch = make_psyche_perch(home.path(), "phase25relo");
    // The psyche's perch is a sibling named with a `-psyche` ending, not a directory inside the
    // agent's own perch.
    EXPECT_EQ(perch, veskery_path(home.path()) / "phase25relo-psyche");
    EXPECT_EQ(read_file(perch / "info.json"), psyche_record("phase25relo"));
    EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
    EXPECT_TRUE(fs::is_directory(perch / "inbox"));
}

TEST(FileSteps, FailuresNameThePathAndTheReason) {
    const ScratchDir dir;
    // The parent directory is not there, so this also shows that `write_file` does not create it.
    const fs::path missing = dir.path() / "missing" / "foo.msg";
    const std::string write_failure = failure_of([&] { write_file(missing, "hello from foo"); });
    EXPECT_NE(write_failure.find(platform::path_to_utf8(missing)), std::string::npos) << write_failure;
#ifndef _WIN32
    // This is the POSIX wording of the error; Windows words it differently, hence the guard.
    EXPECT_NE(write_failure.find("No such file or directory"), std::string::npos) << write_failure;
#endif

    // A regular file where a directory is needed makes the steps below it impossible on any
    // platform.
    write_file(dir.path() / "a-file", "");
    const std::string dirs_failure = failure_of([&] { make_dirs(dir.path() / "a-file" / "inbox"); });
    EXPECT_NE(dirs_failure.find("a-file"), std::string::npos) << dirs_failure;

    // The step's own text, then the error; the paths come after.
    const fs::path copy = dir.path() / "missing" / tool_exe_path().filename();
    std::error_code error;
    // Makes the same failing copy directly to learn the system's own error text, so the expected
    // message need not be written out per platform.
    fs::copy_file(tool_exe_path(), copy, error);
    ASSERT_TRUE(error);
    const std::string copy_failure = failure_of([&] { install_tool_copy(dir.path() / "missing"); });
    EXPECT_EQ(copy_failure.rfind("failed to copy test binary: " + error.message() + " (copying ", 0), 0u)
        << copy_failure;
    EXPECT_NE(copy_failure.find(platform::path_to_utf8(copy)), std::string::npos) << copy_failure;
}

TEST(FileSteps, APathThatCannotBeLookedUpDoesNotExist) {
    const ScratchDir dir;
    write_file(dir.path() / "a-file", "");
    EXPECT_TRUE(path_exists(dir.path() / "a-file"));
    EXPECT_FALSE(path_exists(dir.path() / "missing"));
    // Looking below a regular file is a different error from a missing name, and it too has to
    // come out as false.
    EXPECT_FALSE(path_exists(dir.path() / "a-file" / "under-a-file"));
#ifndef _WIN32
    // A link loop makes the throwing look-up throw (ELOOP).
    fs::create_symlink("loop-b", dir.path() / "loop-a");
    // Closes the loop: `loop-a` leads to `loop-b` and back. The first link could be made before
    // its target existed, because a symbolic link's target is not checked.
    fs::create_symlink("loop-a", dir.path() / "loop-b");
    EXPECT_FALSE(path_exists(dir.path() / "loop-a" / "info.json"));
#endif
}

// Each report is produced while the array is being filled. The last case compares equal values of
// different types, a `std::string` and a literal, and expects the empty string that `failure_of`
// gives when nothing is thrown.
TEST(Checks, AFailedComparisonShowsTheCasesTextAndBothValues) {
    const struct {
        std::string report;
        const char* expected;
    } cases[] = {
        {failure_of([] { check_eq(0, 1); }), "assertion `left == right` failed\n  left: 0\n right: 1"},
        {failure_of([] { check_eq(2, 1, "control run must exit {} on {}", 1, "DUPLICATE"); }),
         "assertion `left == right` failed: control run must exit 1 on DUPLICATE\n  left: 2\n right: 1"},
        {failure_of([] { check_ne(1, 1, "exit must not be 1"); }),
         "assertion `left != right` failed: exit must not be 1\n  left: 1\n right: 1"},
        {failure_of(
             [] { check_eq(std::optional<std::string_view>("say \"hi\" \\o/"), std::optional<std::string_view>()); }),
         "assertion `left == right` failed\n  left: Some(\"say \\\"hi\\\" \\\\o/\")\n right: None"},
        {failure_of([] { check_eq(std::string("tolvar"), "tolvar"); }), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.report, c.expected);
}

TEST(ScratchDirs, AreUniqueAndRemovedWithTheirContents) {
    // Declared outside the block so the path can still be checked after both directories are gone.
    fs::path first_path;
    {
        const ScratchDir first;
        const ScratchDir second;
        first_path = first.path();
        // Both exist at the same time, so the names must differ while neither has been freed for
        // reuse.
        EXPECT_NE(first.path(), second.path());
        // Through a child: Windows names the temporary directory with a trailing separator.
        EXPECT_EQ(first.path().parent_path(), (fs::temp_directory_path() / "child").parent_path());
        EXPECT_EQ(platform::path_to_utf8(first.path().filename()).rfind("vesk-handoff-", 0), 0u) << first.path();
        // Nested content makes the removal prove itself on a directory that is not empty.
        make_dirs(first.path() / "deep" / "er");
        write_file(first.path() / "deep" / "er" / "file", "x");
    }
    EXPECT_FALSE(fs::exists(first_path));
}

TEST(ScratchDirs, AMovedDirectoryIsRemovedOnceByItsLastOwner) {
    // Held by pointer so that the moved-from object can be destroyed while `moved` is still alive.
    auto owner = std::make_unique<ScratchDir>();
    const fs::path path = owner->path();
    ScratchDir moved = std::move(*owner);
    // The old owner's destructor runs here and must leave the directory alone, which the next
    // check confirms.
    owner.reset();
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(moved.path(), path);
}

#ifndef _WIN32
// TMPDIR is where POSIX looks for the temporary directory.
TEST(ScratchDirs, ADirectoryThatCannotBeMadeStopsTheCase) {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because the pointer from `getenv` may no longer be good after `setenv`
    // changes the variable.
    const std::string restore = saved ? saved : "";
    ASSERT_EQ(::setenv("TMPDIR", "/nonexistent/tmp", 1), 0);
    const std::string failure = failure_of([] { ScratchDir never; });
    // Restored before the checks, as the environment belongs to the whole process and later tests
    // need a working temporary directory. A variable that was unset is removed again, not set to
    // an empty string.
    saved ? ::setenv("TMPDIR", restore.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_NE(failure.find("cannot make a scratch directory"), std::string::npos) << failure;
    EXPECT_NE(failure.find("/nonexistent/tmp"), std::string::npos) << failure;
}
#endif

TEST(ToolCommands, VeskCmdIsolatesTheHomeAndNothingElse) {
    const fs::path home = "/scratch/home";
    const auto command = vesk_cmd(home).env("ZEL_TRAMPOLINE_GUARD", "1").env("HOME", "/other").args({"poll", "x"});
    EXPECT_EQ(command.request().program, tool_exe_path());
    EXPECT_EQ(command.request().args, (std::vector<std::string>{"poll", "x"}));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"HOME", "/other"},  // setting a name again replaces it in place
        {"USERPROFILE", "/scratch/home"},
        {"ZEL_HOME", platform::path_to_utf8(home / ".zel")},  // need not exist
        {"ZEL_TRAMPOLINE_GUARD", "1"},
    };
    EXPECT_EQ(command.request().env_overrides, expected);
    EXPECT_EQ(command.request().env_removals,
              (std::vector<std::string>{"ZEL_TRAMPOLINE_GUARD", "VESK_HANDOFF_CHILD", "VESK_UNDER_WRAPPER",
                                        "VESK_HANDOFF_UNUSABLE", "VESK_SESSION_ID", "VESK_KEEP_DELIVERED",
                                        "VESK_PSYCHE_WRAPPER", "ZEL_HOME"}));
    EXPECT_FALSE(command.request().time_limit.has_value());
}

TEST(LaunchReports, ShowAtMostAHeadAndATailOfAStreamAndWhatBecameOfTheRest) {
    // Appended piece by piece: GCC 12 warns wrongly about `string + literal` here.
    std::string big(5000, 'h');
    big.append("\xC3\xA9").append(5000, 't');
    std::string big_shown(2048, 'h');
    big_shown.append("\n[... 5906 bytes left out ...]\n").append(2048, 't');
    platform::StreamEnd cut;
    cut.total_bytes = 123456789;
    cut.cut = true;
    platform::StreamEnd failed;
    failed.read_error = "reading it failed: Input/output error";
    const struct {
        std::string bytes;
        platform::StreamEnd end;
        std::string expected;
    } cases[] = {
        {"short \xFF", {}, "short \xEF\xBF\xBD"},
        {big, {}, big_shown},
        {"kept", cut, "kept\n[cut: 123456789 bytes in all, only the first 4 kept]"},
        {"read before it failed", failed, "[counted as empty: reading it failed: Input/output error]"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_stream(c.bytes, c.end), c.expected);

    LaunchRecord launch;
    launch.request.program = "/opt/vesk";
    launch.exit_code = 0;
    launch.stdout_size = 4;
    launch.stdout_end = cut;
    launch.stderr_end = failed;
    const std::string described = describe_launch(launch);
    EXPECT_NE(described.find("stdout 123456789 bytes in all, only the first 4 kept, stderr counted as empty: "
                             "reading it failed: Input/output error"),
              std::string::npos)
        << described;
}

// A case's message holds up to two whole streams: each one of 256 KiB or less
// is shown whole, beside a second of any size, and only a message too long to
// show names the file that holds all of it, where the case's things are kept.
TEST(CaseMessages, ShowEachStreamWholeUpTo256KiBAndSaveTheRestOfALongerOne) {
    const ScratchDir kept;
    const fs::path save_as = kept.path() / "case-message.txt";
    constexpr std::size_t kKiB = 1024;
    const auto stream = [](std::size_t size, char marker) {
        std::string text(size, '.');
        text.front() = text[size / 2] = text.back() = marker;
        return text;
    };
    const struct {
        std::size_t out, err;
        bool saved;
    } cases[] = {
        {256 * kKiB, 256 * kKiB, false},
        {1024 * kKiB, 256 * kKiB, true},
        {256 * kKiB, 1024 * kKiB, true},
        {300 * kKiB, 40 * kKiB, false},
    };
    for (const auto& c : cases) {
        const std::string out = stream(c.out, 'O'), err = stream(c.err, 'E');
        const std::string message = "the case's own words; stdout='" + out + "' stderr='" + err + "'";
        const std::string shown = shown_case_message(message, save_as);
        const std::string label = fmt::format("stdout {} KiB, stderr {} KiB", c.out / kKiB, c.err / kKiB);
        // Where nothing of the case is kept, nothing is written.
        const std::string unsaved = shown_case_message(message);
        EXPECT_EQ(unsaved.find("its middle is left out and saved nowhere") != std::string::npos, c.saved) << label;
        EXPECT_EQ(unsaved.size() < message.size(), c.saved) << label;
        if (c.out <= 256 * kKiB) {
            EXPECT_NE(shown.find(out), std::string::npos) << label;
        }
        if (c.err <= 256 * kKiB) {
            EXPECT_NE(shown.find(err), std::string::npos) << label;
        }
        const std::string saved_at = "too long to show whole; the whole message is in ";
        const auto at = shown.find(saved_at);
        EXPECT_EQ(at != std::string::npos, c.saved) << label;
        if (at == std::string::npos) continue;
        EXPECT_LT(shown.size(), std::size_t{600 * kKiB}) << label;
        const auto start = at + saved_at.size();
        EXPECT_EQ(fs::path(shown.substr(start, shown.find(']', start) - start)), save_as) << label;
        EXPECT_EQ(read_file(save_as), message) << label;
        fs::remove(save_as);
    }
}

#ifndef _WIN32
// Raw bytes as arguments, signals and POSIX error texts.
TEST(ToolCommands, OutputDecodesBothStreamsAndReportsHowTheRunEnded) {
    const auto printed = ToolCommand(VESK_TEST_CHILD).args({"print", "out \xFF ok", "err \xC3"}).output("print");
    EXPECT_EQ(printed.exit_code(), 0);
    EXPECT_EQ(printed.stdout_text(), "out \xEF\xBF\xBD ok");
    EXPECT_EQ(printed.stderr_text(), "err \xEF\xBF\xBD");

    EXPECT_EQ(ToolCommand(VESK_TEST_CHILD).arg("signal").output("signal").exit_code(), -1);

    const auto killed = ToolCommand(VESK_TEST_CHILD).args({"sleep", "120"}).timeout(1s).output("sleep");
    EXPECT_TRUE(killed.killed_at_limit());
    EXPECT_FALSE(killed.stream_still_held());
    EXPECT_EQ(killed.exit_code(), -1);
}

// A tool that ends while a process it left behind keeps its streams open
// would make the plain launch wait for ever; the time limit ends that wait,
// and the case must fail there rather than judge what came before, saying
// which streams were held and whether the tool itself had ended.
TEST(ToolCommands, AStreamHeldPastTheToolsEndFailsTheCaseAtTheLimit) {
    const struct {
        const char* mode;
        const char* failure;  // after the step; {} is the limit in seconds
    } rows[] = {
        // The holder is in the tool's tree and dies with it.
        {"leave",
         "a process kept its standard output and standard error open after vesk ended until its {} s limit, where it "
         "was killed with vesk's process tree; stdout so far='"},
        // The holder left the tree, so killing the tree leaves it holding.
        {"escape",
         "a process kept its standard output and standard error open after vesk ended until its {} s limit, and still "
         "held them after vesk's process tree was killed there: it had left the tree, so it could not be ended with "
         "it; stdout so far='"},
        // The tool itself never ended: the limit killed it.
        {"escape-and-stay",
         "vesk did not end within its {} s limit and was killed there with its process tree, and a process that had "
         "left the tree still held its standard output and standard error after that, so it could not be ended with "
         "it; stdout so far='"},
    };
    for (const auto& row : rows) {
        // The tool ends at once (but the one that stays); only on a machine
        // too busy to run it within the limit is the limit raised.
        for (int seconds = 1;; seconds *= 2) {
            const std::string failure = failure_of([&] {
                ToolCommand(VESK_TEST_CHILD)
                    .args({row.mode, "120"})
                    .timeout(std::chrono::seconds(seconds))
                    .output("failed to run live start");
            });
            // The holder's pid is what the tool printed; one that left the
            // tree outlives it and is ended here.
            const auto printed = failure.find("stdout so far='");
            const auto holder =
                printed == std::string::npos
                    ? 0
                    : static_cast<platform::ProcessId>(std::strtoul(failure.c_str() + printed + 15, nullptr, 10));
            if (row.mode != std::string_view("leave") && holder != 0)
                (void)platform::terminate_process(holder, 2s, platform::TerminateReach::just_the_process);
            const std::string expected = "failed to run live start: " + fmt::format(fmt::runtime(row.failure), seconds);
            if (failure.rfind(expected, 0) == 0) break;
            ASSERT_LT(seconds, 16) << row.mode << ": " << failure;
        }
    }
}

// Checks search whole streams; a stream the suite cut could hide what they
// look for, so a cut fails the case, saying where and at what size. Portable
// code on top of the capture, whose cut platform_test shows on both sides;
// run here only, as wine's pipes take half a minute for these 256 MiB.
TEST(ToolCommands, AStreamCutAtTheCaptureLimitFailsTheCase) {
    const auto flood = [](std::size_t bytes) {
        return failure_of([&] {
            ToolCommand(VESK_TEST_CHILD).args({"flood", std::to_string(bytes)}).output("failed to run vesk list");
        });
    };
    EXPECT_EQ(flood(platform::kCaptureLimit), "");
    const std::string over = std::to_string(platform::kCaptureLimit + 1);
    const std::string kept = std::to_string(platform::kCaptureLimit);
    const std::string failure = flood(platform::kCaptureLimit + 1);
    EXPECT_EQ(failure.rfind("failed to run vesk list: vesk wrote " + over +
                                " bytes to standard output, which the suite "
                                "cut at the " +
                                kept + " bytes it keeps of a stream; vesk wrote " + over +
                                " bytes to standard error, which the suite cut at the " + kept +
                                " bytes it keeps of a stream, so the case's checks could not see all of it; stdout='",
                            0),
              0u)
        << failure.substr(0, 1024);
    EXPECT_LT(failure.size(), std::size_t{16 * 1024});
}

TEST(ToolCommands, TheToolsControlVariablesReachItOnlyWhenACaseSetsThem) {
    // Set in the test's own environment, from which a child would normally inherit them; otherwise
    // the empty output below would prove nothing.
    for (const auto name : kToolControlVariables) ASSERT_EQ(::setenv(std::string(name).c_str(), "1", 1), 0);
    for (const auto name : kToolControlVariables) {
        const std::string text(name);
        EXPECT_EQ(ToolCommand(VESK_TEST_CHILD).args({"env", text}).output("env").stdout_text(), "") << text;
        // An explicit `env` wins over the removal of the same name.
        EXPECT_EQ(ToolCommand(VESK_TEST_CHILD).env(text, "set").args({"env", text}).output("env").stdout_text(),
                  text + "=set\n");
    }
    // The variables are cleared again so that they do not leak into later tests in this process.
    for (const auto name : kToolControlVariables) ::unsetenv(std::string(name).c_str());
}

TEST(ToolCommands, ALaunchFailureStopsTheCaseWithTheStepThenTheError) {
    const std::string failure =
        failure_of([] { ToolCommand("/nonexistent/vesk").arg("list").output("failed to run vesk list"); });
    // The parts are the step's text, the program and the system's error, joined by colons.
    EXPECT_EQ(failure, "failed to run vesk list: /nonexistent/vesk: No such file or directory");
    // `try_output` hands the same failure back as a value, where `output` throws.
    EXPECT_TRUE(std::holds_alternative<platform::LaunchError>(ToolCommand("/nonexistent/vesk").try_output()));
}
#endif

}  // namespace
