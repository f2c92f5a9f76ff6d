// The process layer driven against a real child program (vesk_test_child),
// one mode per behaviour the suite and the tool rely on.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/replay_command.hpp"
#include "platform/system_text.hpp"
#include "support/captured_runs.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/owned_resources.hpp"
#include "support/scratch_dir.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LaunchError;
using platform::LaunchRequest;
using namespace test_support;
using process_test::kSafetyLimit;
using process_test::pid_from;
using process_test::run_ok;
using process_test::run_until_killed_after_set_up;

LaunchRequest child(std::vector<std::string> args) {
    return process_test::request_for(VESK_TEST_CHILD, std::move(args));
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
    ASSERT_EQ(::_putenv_s(name, value), 0);
#else
    ASSERT_EQ(::setenv(name, value, 1), 0);
#endif
}

std::string expected_flood(std::size_t size, char first) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>(first + i % (64 * 1024) % 26));
    return bytes;
}

TEST(RunCaptured, CapturesMoreThanAPipeBufferOnBothStreamsWhole) {
    constexpr std::size_t kSize = 4 * 1024 * 1024 + 123;
    auto request = child({"flood", std::to_string(kSize)});
    request.time_limit = kSafetyLimit;
    const auto result = run_ok(request);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.killed_at_limit);
    ASSERT_EQ(result.stdout_bytes.size(), kSize);
    ASSERT_EQ(result.stderr_bytes.size(), kSize);
    EXPECT_TRUE(result.stdout_bytes == expected_flood(kSize, 'a'));
    EXPECT_TRUE(result.stderr_bytes == expected_flood(kSize, 'A'));
    for (const auto& end : {result.stdout_end, result.stderr_end}) {
        EXPECT_EQ(end.total_bytes, kSize);
        EXPECT_FALSE(end.cut);
        EXPECT_FALSE(end.read_error);
    }
}

TEST(RunCaptured, KeepsTheFirstBytesUpToTheLimitAndDrainsTheRestSoTheChildEnds) {
    constexpr std::size_t kSize = 4 * 1024 * 1024 + 123;
    constexpr std::size_t kLimit = 1024 * 1024 + 7;
    auto request = child({"flood", std::to_string(kSize)});
    request.capture_limit = kLimit;
    const auto result = run_ok(request);
    // A child blocked on a full pipe would have been killed at the safety limit.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(result.killed_at_limit);
    EXPECT_TRUE(result.stdout_bytes == expected_flood(kLimit, 'a'));
    EXPECT_TRUE(result.stderr_bytes == expected_flood(kLimit, 'A'));
    for (const auto& end : {result.stdout_end, result.stderr_end}) {
        EXPECT_EQ(end.total_bytes, kSize);
        EXPECT_TRUE(end.cut);
    }
}

TEST(RunCaptured, StandardInputIsClosedWithoutWriting) {
    auto request = child({"stdin"});
    request.time_limit = kSafetyLimit;
    const auto result = run_ok(request);
    EXPECT_FALSE(result.killed_at_limit);
    EXPECT_EQ(result.stdout_bytes, "stdin:0");
}

TEST(RunCaptured, RemovalsAndOverridesChangeOnlyTheirNamesAndTheRestPassUnchanged) {
    set_env("HOME", "/the/test/programs/home");
    set_env("USERPROFILE", "/the/test/programs/profile");
    set_env("ZEL_HOME", "/the/test/programs/zel");
    set_env("VESK_PLATFORM_TEST_INHERITED", "kept = as is");
    set_env("VESK_PLATFORM_TEST_REMOVED", "inherited");
    // ZEL_HOME is removed and overridden: the override still reaches the child.
    const std::vector<std::string> removals = {"VESK_PLATFORM_TEST_REMOVED", "ZEL_HOME", "NOT_SET_ANYWHERE"};
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"HOME", "/scratch/h"},          {"USERPROFILE", "/scratch/h"},
        {"ZEL_HOME", "/scratch/first"},  {"VESK_PLATFORM_TEST_NEW", "added"},
        {"ZEL_HOME", "/scratch/h/.zel"},  // a later override of a name wins
    };
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"HOME", "HOME=/scratch/h\n"},
        {"USERPROFILE", "USERPROFILE=/scratch/h\n"},
        {"ZEL_HOME", "ZEL_HOME=/scratch/h/.zel\n"},
        {"VESK_PLATFORM_TEST_NEW", "VESK_PLATFORM_TEST_NEW=added\n"},
        {"VESK_PLATFORM_TEST_INHERITED", "VESK_PLATFORM_TEST_INHERITED=kept = as is\n"},
        {"VESK_PLATFORM_TEST_REMOVED", ""},
    };
    for (const auto& c : cases) {
        auto request = child({"env", c.name});
        request.env_overrides = overrides;
        request.env_removals = removals;
        EXPECT_EQ(run_ok(request).stdout_bytes, c.expected) << c.name;
    }
    // Overrides go to the child only.
    EXPECT_EQ(platform::get_env("HOME"), "/the/test/programs/home");
}

TEST(RunCaptured, ReportsHowTheChildEnded) {
    const struct {
        std::vector<std::string> args;
        std::optional<int> exit_code;
    } cases[] = {
        {{"exit", "0"}, 0},
        {{"exit", "42"}, 42},
        {{"exit", "255"}, 255},
#ifndef _WIN32
        {{"signal"}, std::nullopt},
#endif
    };
    for (const auto& c : cases) {
        const auto result = run_ok(child(c.args));
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
        EXPECT_FALSE(result.killed_at_limit) << c.args[0];
    }
}

TEST(TimeLimit, OneBeyondWhatTheClockHoldsMeansNoLimit) {
    // Added to the clock, these would overflow into a deadline in the past.
    for (const auto limit :
         {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::chrono::hours(24 * 365 * 300))}) {
        auto request = child({"exit", "3"});
        request.time_limit = limit;
        const auto result = run_ok(request);
        EXPECT_EQ(result.exit_code, 3) << limit.count();
        EXPECT_FALSE(result.killed_at_limit) << limit.count();
    }
}

TEST(RunInheriting, AChildThatDiesWithItsParentReportsItsExitCodeFromInsideACapturedRun) {
    // On Windows the inheriting child's job nests inside the captured run's.
    const auto result = run_ok(child({"report-exit-codes"}));
    EXPECT_EQ(result.stdout_bytes, "captured=7 inheriting=7") << result.stderr_bytes;
}

TEST(RunInheriting, ReturnsTheExitCodeOrNoneForASignal) {
    EXPECT_EQ(std::get<std::optional<int>>(platform::run_inheriting(child({"exit", "7"}))), 7);
#ifndef _WIN32
    EXPECT_EQ(std::get<std::optional<int>>(platform::run_inheriting(child({"signal"}))), std::nullopt);
#endif
}

TEST(ProcessIds, ImpossibleIdsAreNeverAlive) {
    EXPECT_TRUE(platform::pid_alive(platform::current_pid()));
    // 4294967295 would be kill(-1, 0): "every process" answers yes.
    for (platform::ProcessId impossible : {0u, 4294967295u, 2147483648u}) {
        EXPECT_FALSE(platform::pid_alive(impossible)) << impossible;
        EXPECT_EQ(platform::process_identity(impossible), std::nullopt) << impossible;
        EXPECT_TRUE(platform::terminate_process(impossible, 0ms)) << impossible;
    }
}

TEST(CurrentExe, IsThisTestProgram) {
    const auto exe = platform::current_exe();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute()) << *exe;
    EXPECT_EQ(exe->stem(), "platform_test");
#ifdef _WIN32
    EXPECT_EQ(exe->extension(), ".exe") << "the name with its suffix, as the system runs it";
#endif
    EXPECT_TRUE(fs::exists(*exe));
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ascii", "plain text", "plain text"},
        {"empty", "", ""},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"valid 2, 3, 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation bytes",
         "a\x80\xBF"
         "b",
         "a" + r + r + "b"},
        {"invalid bytes C0 C1 F5 FF", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"truncated 3-byte at end", "x\xE2\x82", "x" + r},
        {"truncated 4-byte before ascii", "\xF0\x9F\x98z", r + "z"},
        {"truncated then valid", "\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
        {"overlong 2-byte", "\xC0\xAF", r + r},
        {"overlong 3-byte", "\xE0\x80\xAF", r + r + r},
        {"overlong 4-byte", "\xF0\x80\x80\xAF", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 lead", "\xF5\x80\x80\x80", r + r + r + r},
        {"searchable around damage", "ok \xFF HANDOFF: x", "ok " + r + " HANDOFF: x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::decode_utf8_lossy(c.bytes), c.text) << c.what;
        // Well-formed exactly when decoding loses nothing.
        EXPECT_EQ(platform::is_utf8(c.bytes), c.bytes == c.text) << c.what;
    }
}

class SpawnDetached : public testing::Test {
protected:
    fs::path log_file =
        fs::temp_directory_path() / ("vesk-platform-test-" + std::to_string(platform::current_pid()) + ".log");
    std::vector<platform::ProcessId> started;

    platform::ProcessId spawn(std::vector<std::string> args) {
        const auto outcome = platform::spawn_detached(child(std::move(args)), log_file);
        if (const auto* error = std::get_if<LaunchError>(&outcome)) {
            ADD_FAILURE() << error->message;
            return 0;
        }
        return own(std::get<platform::ProcessId>(outcome));
    }

    // Ended at the end of the test, or by the interrupt cleanup.
    platform::ProcessId own(platform::ProcessId pid) {
        owned::add_process(pid);
        started.push_back(pid);
        return pid;
    }

    void TearDown() override {
        for (auto pid : started) {
            platform::terminate_process(pid, 1s);
            owned::remove_process(pid);
        }
        std::error_code ignored;
        fs::remove(log_file, ignored);
    }
};

TEST_F(SpawnDetached, AppendsBothStreamsToTheLog) {
    {
        std::ofstream(log_file) << "earlier;";
    }
    const auto pid = spawn({"print", "out;", "err;"});
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(eventually([&] { return read_file(log_file) == "earlier;out;err;"; })) << read_file(log_file);
#ifdef _WIN32
    EXPECT_TRUE(eventually([&] { return !platform::pid_alive(pid); })) << "the detached process did not end by itself";
#endif
}

TEST_F(SpawnDetached, ReturnsAtOnceInsideACapturedRun) {
    // The captured run ends only when nothing holds its streams any more: a
    // detached process that kept one would hold it to the limit. On Windows
    // the run's job is ended at its end too, so the process must leave the job.
    auto request = child({"detach", platform::path_to_utf8(log_file), "120"});
    request.time_limit = kSafetyLimit;
    const auto result = run_ok(request);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    EXPECT_FALSE(result.killed_at_limit);
    EXPECT_FALSE(result.stream_still_held);
    const auto pid = pid_from(result.stdout_bytes);
    ASSERT_NE(pid, 0u);
    own(pid);
    EXPECT_TRUE(platform::pid_alive(pid)) << "ended with the run that started it";
#ifdef _WIN32
    EXPECT_TRUE(platform::terminate_process(pid, 2s));
#endif
}

TEST_F(SpawnDetached, AnUnwritableLogIsALaunchErrorNamingIt) {
#ifdef _WIN32
    // A path with a drive, named in the message as UTF-8.
    log_file = fs::temp_directory_path() / "vesk-nonexistent-dir" / "agent.log";
#else
    log_file = "/nonexistent/dir/agent.log";
#endif
    const auto outcome = platform::spawn_detached(child({"noop"}), log_file);
    ASSERT_TRUE(std::holds_alternative<LaunchError>(outcome));
    EXPECT_NE(std::get<LaunchError>(outcome).message.find(platform::path_to_utf8(log_file)), std::string::npos)
        << std::get<LaunchError>(outcome).message;
}

#ifndef _WIN32
// What only POSIX has: signals, process groups, sessions, /proc.

// A pipe opened without close-on-exec, as a careless library would: no child
// may inherit it all the same.
struct LeakablePipe {
    int ends[2] = {-1, -1};
    LeakablePipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~LeakablePipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
};

// What the descriptors above the standard three in a /proc/<pid>/fd
// directory refer to ("pipe:[123]", a path, ...).
std::set<std::string> open_descriptor_targets(const fs::path& directory) {
    std::set<std::string> targets;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (std::atoi(entry.path().filename().c_str()) <= 2) continue;
        const auto target = fs::read_symlink(entry.path(), error);
        if (!error) targets.insert(target.native());
    }
    return targets;
}

TEST(Launching, AProgramThatCannotStartIsALaunchErrorWithTheReason) {
    const fs::path not_executable = fs::temp_directory_path();  // a directory
    const struct {
        fs::path program;
        const char* reason;
    } cases[] = {
        {"/nonexistent/dir/vesk", "No such file or directory"},
        {not_executable, "Permission denied"},
    };
    for (const auto& c : cases) {
        LaunchRequest request;
        request.program = c.program;
        const auto captured = platform::run_captured(request);
        ASSERT_TRUE(std::holds_alternative<LaunchError>(captured)) << c.program;
        const auto& message = std::get<LaunchError>(captured).message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(c.program.native()), std::string::npos) << message;

        const auto inheriting = platform::run_inheriting(request);
        ASSERT_TRUE(std::holds_alternative<LaunchError>(inheriting)) << c.program;
        EXPECT_NE(std::get<LaunchError>(inheriting).message.find(c.reason), std::string::npos);

        const auto detached = platform::spawn_detached(request, "/dev/null");
        ASSERT_TRUE(std::holds_alternative<LaunchError>(detached)) << c.program;
        EXPECT_NE(std::get<LaunchError>(detached).message.find(c.reason), std::string::npos);

        // Returning at all proves this process was not replaced.
        EXPECT_NE(platform::replace_process(request).message.find(c.reason), std::string::npos);
    }
}

TEST(TimeLimit, KillsASleepingChildAndItsGroup) {
    const auto result = run_until_killed_after_set_up(child({"tree", "120"}));
    EXPECT_TRUE(result.killed_at_limit);
    EXPECT_EQ(result.exit_code, std::nullopt);
    // The descendant in the group died with it, so both streams ended; the
    // child itself held them until then, which is no fault of a descendant.
    EXPECT_FALSE(result.stream_still_held);
    EXPECT_FALSE(result.stdout_end.held_after_child_ended);
    EXPECT_FALSE(result.stderr_end.held_after_child_ended);
    const auto descendant = pid_from(result.stdout_bytes);
    ASSERT_NE(descendant, 0u);
    EXPECT_TRUE(eventually([&] { return !platform::pid_alive(descendant); }));
}

TEST(TimeLimit, ADescendantThatHoldsTheStreamsPastTheChildsEndIsReportedAndKilled) {
    const auto result = run_until_killed_after_set_up(child({"leave", "120"}));
    EXPECT_EQ(result.exit_code, 0);  // the child itself ended normally, long before the limit
    EXPECT_TRUE(result.killed_at_limit);
    EXPECT_TRUE(result.stdout_end.held_after_child_ended);
    EXPECT_TRUE(result.stderr_end.held_after_child_ended);
    EXPECT_FALSE(result.stream_still_held) << "the descendant in the group died with it";
    const auto descendant = pid_from(result.stdout_bytes);
    ASSERT_NE(descendant, 0u);
    EXPECT_TRUE(eventually([&] { return !platform::pid_alive(descendant); }));
}

TEST(TimeLimit, BoundsTheCallWhenAnEscapedDescendantHoldsTheStreams) {
    const auto result = run_until_killed_after_set_up(child({"escape", "120"}));
    EXPECT_TRUE(result.stream_still_held);
    EXPECT_TRUE(result.stdout_end.held_after_child_ended);
    EXPECT_TRUE(result.stderr_end.held_after_child_ended);
    EXPECT_EQ(result.exit_code, 0);  // the child itself ended normally
    const auto escaped = pid_from(result.stdout_bytes);
    ASSERT_NE(escaped, 0u);
    EXPECT_TRUE(platform::pid_alive(escaped));
    EXPECT_TRUE(platform::terminate_process(escaped, 2s));
    EXPECT_FALSE(platform::pid_alive(escaped));
}

TEST(Descriptors, NoneOfTheParentsLeakIntoAChild) {
    LeakablePipe leakable;
    EXPECT_EQ(run_ok(child({"fds"})).stdout_bytes, "");
}

TEST(ReplaceProcess, ExecsWithTheOverriddenEnvironmentKeepingBufferedOutputAndNoExtraDescriptor) {
    EXPECT_EQ(run_ok(child({"replace", "env", "VESK_REPLACED"})).stdout_bytes, "before;VESK_REPLACED=1\n");
    EXPECT_EQ(run_ok(child({"replace", "fds"})).stdout_bytes, "before;");
}

TEST_F(SpawnDetached, HoldsOnlyTheNullDeviceAndTheLogFile) {
    LeakablePipe leakable;
    const auto pid = spawn({"sleep", "120"});
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(platform::pid_alive(pid));
    EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid)) << "not in a session of its own";

    // spawn_detached returns once the exec has happened, so nothing of ours
    // can still arrive. The child's own runtime (a sanitizer, say) may open
    // files of its own, so what counts is that none is one of ours.
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    const auto ours = open_descriptor_targets("/proc/self/fd");
    for (const auto& target : open_descriptor_targets(descriptors))
        EXPECT_EQ(ours.count(target), 0u) << "the detached child holds " << target;
    EXPECT_EQ(fs::read_symlink(descriptors / "0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(descriptors / "1"), log_file);
    EXPECT_EQ(fs::read_symlink(descriptors / "2"), log_file);
}

TEST_F(SpawnDetached, TerminateEndsTheWholeGroupOfALeader) {
    const auto leader = spawn({"tree", "120"});
    ASSERT_NE(leader, 0u);
    ASSERT_TRUE(eventually([&] { return !read_file(log_file).empty(); }));
    const auto descendant = pid_from(read_file(log_file));
    ASSERT_TRUE(platform::pid_alive(descendant));

    EXPECT_TRUE(platform::terminate_process(leader, 5s));
    EXPECT_FALSE(platform::pid_alive(leader));
    EXPECT_TRUE(eventually([&] { return !platform::pid_alive(descendant); }));
}

// A starter killed hard (SIGKILL leaves it no time to clean up) takes its
// child with it, whichever call started the child. The child is in a process
// group of its own, so only the parent-death signal can end it.
TEST_F(SpawnDetached, ALaunchedChildDiesWithItsStarterEvenWhenTheStarterIsKilled) {
    for (const char* how : {"captured", "inheriting"}) {
        const fs::path pid_file = log_file.string() + "." + how + ".pid";
        const auto starter = spawn({"hold", how, pid_file.native()});
        ASSERT_NE(starter, 0u) << how;
        ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); })) << how << ": the child never started";
        const auto grandchild = own(pid_from(read_file(pid_file)));
        fs::remove(pid_file);
        ASSERT_TRUE(platform::pid_alive(grandchild)) << how;

        ::kill(static_cast<pid_t>(starter), SIGKILL);
        EXPECT_TRUE(eventually([&] { return !platform::pid_alive(grandchild); }))
            << how << ": the child outlived its killed starter";
        // Gone for good: TearDown must not signal their ids, which another
        // process may be given.
        for (const auto pid : {starter, grandchild}) {
            if (platform::pid_alive(pid)) continue;
            owned::remove_process(pid);
            std::erase(started, pid);
        }
    }
}

TEST(ChildSignal, AProgramStartedWithSigchldIgnoredStillGetsItsChildrensExitCodes) {
    // The helper, like every program here, sets SIGCHLD back to its default
    // first thing; "ignore-sigchld" starts it the way a careless parent would.
    EXPECT_EQ(run_ok(child({"ignore-sigchld", VESK_TEST_CHILD, "report-exit-codes"})).stdout_bytes,
              "captured=7 inheriting=7");
}

TEST(ReplayCommand, ReplaysTheLaunchByteForByteThroughSh) {
    const std::vector<std::string> words = {"plain", "two words", "it's",      "$HOME `x` \\ \"q\"",
                                            "",      "a=b",       "new\nline", "\xFF\xFE raw",
                                            "-n",    "*?[x]",     "~user"};
    for (const auto& word : words) {
        auto request = child({"print", word, word});
        request.env_overrides = {{"VESK_REPLAYED", word}};
        const auto line = platform::replay_command(request);
        const auto direct = run_ok(child({"print", word, word}));
        const auto replayed = run_ok(process_test::request_for("/bin/sh", {"-c", line}));
        EXPECT_EQ(replayed.stdout_bytes, direct.stdout_bytes) << line;
        EXPECT_EQ(replayed.stderr_bytes, direct.stderr_bytes) << line;

        auto env_request = child({"env", "VESK_REPLAYED"});
        env_request.env_overrides = request.env_overrides;
        const auto env_line = platform::replay_command(env_request);
        EXPECT_EQ(run_ok(process_test::request_for("/bin/sh", {"-c", env_line})).stdout_bytes,
                  "VESK_REPLAYED=" + word + "\n")
            << env_line;
    }
}

// A program can tell an empty pipe from the null device, and a file from a
// pipe: the line gives it the very input its launch did.
TEST(ReplayCommand, GivesTheProgramTheInputItsLaunchHad) {
    const ScratchDir scratch;
    const fs::path input = scratch.path() / "it's input";
    write_file(input, "hello");
    auto with_file = child({"stdin-kind"});
    with_file.input_file = input;
    for (const auto& request : {child({"stdin-kind"}), with_file}) {
        const auto line = platform::replay_command(request);
        const auto direct = run_ok(request).stdout_bytes;
        EXPECT_EQ(run_ok(process_test::request_for("/bin/sh", {"-c", line})).stdout_bytes, direct) << line;
    }
    EXPECT_EQ(run_ok(child({"stdin-kind"})).stdout_bytes, "pipe stdin:0");
    EXPECT_EQ(run_ok(with_file).stdout_bytes, "file stdin:5");
}

TEST(ReplayCommand, UnsetsTheRemovedVariablesThatNoOverrideSets) {
    set_env("VESK_REPLAY_REMOVED", "inherited");
    set_env("VESK_REPLAY_BOTH", "inherited");
    for (const char* name : {"VESK_REPLAY_REMOVED", "VESK_REPLAY_BOTH"}) {
        auto request = child({"env", name});
        request.env_removals = {"VESK_REPLAY_REMOVED", "VESK_REPLAY_BOTH"};
        request.env_overrides = {{"VESK_REPLAY_BOTH", "set again"}};
        const auto line = platform::replay_command(request);
        EXPECT_EQ(run_ok(process_test::request_for("/bin/sh", {"-c", line})).stdout_bytes, run_ok(request).stdout_bytes)
            << line;
    }
}

// Launches sh cannot write as `NAME=value cmd` go through env(1), whose own
// reading must not change them: a name starting with '-' is not an option of
// env's, and a program whose path holds '=' is not one more variable (both
// found by fuzz_replay_line).
TEST(ReplayCommand, ReplaysThroughEnvWhatShCannotAssign) {
    const ScratchDir scratch;
    const fs::path program_with_equals = scratch.path() / "a=b" / "child";
    fs::create_directories(program_with_equals.parent_path());
    fs::copy_file(VESK_TEST_CHILD, program_with_equals);
    const struct {
        std::string name;
        fs::path program;
    } rows[] = {
        {"VESK-REPLAYED", VESK_TEST_CHILD},
        {"-u", VESK_TEST_CHILD},
        {"VESK-REPLAYED", program_with_equals},
        {"-VESK_REPLAYED", program_with_equals},
    };
    for (const auto& row : rows) {
        auto request = process_test::request_for(row.program, {"env", row.name});
        request.env_overrides = {{row.name, "it's = here"}};
        const auto line = platform::replay_command(request);
        EXPECT_EQ(run_ok(process_test::request_for("/bin/sh", {"-c", line})).stdout_bytes, row.name + "=it's = here\n")
            << line;
    }
}

// Not part of the unit run: the interrupt check in tests/suite_checks runs it
// and interrupts the program while the tree sleeps, to see the tree end with it.
TEST(ForTheInterruptCheck, DISABLED_HoldsAProcessTreeUntilInterrupted) {
    auto request = child({"tree", "120"});
    request.time_limit = 100s;
    run_ok(request);
}

TEST(ProcessIds, IdentityIsStableForOneProcessAndDiffersForAnother) {
    const auto own = platform::process_identity(platform::current_pid());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(platform::process_identity(platform::current_pid()), own);
    EXPECT_NE(platform::process_identity(static_cast<platform::ProcessId>(::getppid())), own);
}

TEST(ProcessIds, AnEndedButUncollectedChildIsNotAlive) {
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    EXPECT_FALSE(platform::pid_alive(static_cast<platform::ProcessId>(zombie)));
    EXPECT_TRUE(platform::terminate_process(static_cast<platform::ProcessId>(zombie), 0ms));
}
#endif  // _WIN32

}  // namespace
