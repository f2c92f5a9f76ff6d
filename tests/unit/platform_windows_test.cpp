// The Windows side of the process layer: what CreateProcessW, job objects and
// wide text add to the portable contract. Run under wine in CI.

#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handoff/handoff.hpp"
#include "platform/canonical_path.hpp"
#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "platform/replay_command.hpp"
#include "platform/system_text.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/directory_shared.hpp"
#include "platform/windows/entry_name.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/output_capture.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/wtf8.hpp"
#include "support/captured_runs.hpp"
#include "support/event_lines.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in_home.hpp"
#include "support/stand_in_output.hpp"
#include "support/tool_command.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::LaunchError;
using platform::LaunchRequest;
using platform::RunResult;
using namespace test_support;

using process_test::kSafetyLimit;
using process_test::pid_from;
using process_test::run_ok;

LaunchRequest child(std::vector<std::string> args) {
    return process_test::request_for(platform::path_from_utf8(VESK_WINDOWS_TEST_CHILD), std::move(args));
}

// Waits for the process to end, at most `limit`; true when it has ended.
bool ends_within(platform::ProcessId pid, std::chrono::milliseconds limit) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return !platform::pid_alive(pid);
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

std::vector<std::wstring> split_by_system(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(parts, parts + count);
    LocalFree(parts);
    return out;
}

// Arguments that each break a naive quoting: empty, blanks, quotes, and
// backslash runs before a quote or at the end (which the quoting doubles).
const std::vector<std::string> kHardArguments = {
    "",
    "plain",
    "two words",
    "tab\there",
    "new\nline",
    "quote\"inside",
    "\"quoted\"",
    "trailing backslash\\",
    "C:\\dir with space\\",
    "C:\\dir\\",
    "back\\\\\"quote",
    "\\\\server\\share\\x",
    "a\\b",
    "--flag=value with space",
    "\xC3\xBCn\xC3\xAF c\xC3\xB6"
    "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",  // "ünï cödé 日本"
};

TEST(CommandLine, ReadsBackAsTheSameArguments) {
    const std::wstring program = L"C:\\Program Files\\vesk\\vesk.exe";
    std::vector<std::wstring> wide;
    for (const auto& argument : kHardArguments) wide.push_back(platform::path_from_utf8(argument).native());
    // Each alone (its own position is the last, where a trailing backslash run
    // meets the closing quote), then all together.
    for (const auto& argument : wide) {
        const auto line = platform::windows::command_line(program, {argument});
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(split_by_system(*line), (std::vector<std::wstring>{program, argument})) << *line;
    }
    const auto line = platform::windows::command_line(program, wide);
    ASSERT_TRUE(line.has_value());
    auto expected = wide;
    expected.insert(expected.begin(), program);
    EXPECT_EQ(split_by_system(*line), expected) << *line;
}

// The program's own splitting (no shell32, so that logoff and shutdown reach
// it) reads every line as the system's CommandLineToArgvW does: also lines
// the quoting never writes, as another process's command line may be.
TEST(CommandLine, SplitsAsTheSystemDoes) {
    const std::wstring lines[] = {
        L"vesk.exe",
        L"\"C:\\Program Files\\vesk.exe\" poll p",
        L"\"C:\\a b\"rest of\tit",
        L"\"unclosed program",
        L"vesk  a\t\tb   ",
        L"vesk \"\" \"a\"\"b\" \"c\"\"\"d\" e\"\"\"\"f",
        L"vesk a\\\\\"b c\" d\\\"e \\\\",
        L"vesk \"trailing\\\\\" x\\y \"open",
        L"vesk \"\"\"\"\"\"",
        L"vesk a\"b\"c\" d",
        L"vesk \\\\server\\share \"\\\\\"",
    };
    for (const auto& line : lines)
        EXPECT_EQ(platform::windows::split_command_line(line), split_by_system(line)) << line;
    for (const auto& argument : kHardArguments) {
        const auto line =
            platform::windows::command_line(L"C:\\vesk.exe", {platform::path_from_utf8(argument).native()});
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(platform::windows::split_command_line(*line), split_by_system(*line)) << *line;
    }
}

TEST(CommandLine, RefusesWhatCannotBePassed) {
    EXPECT_FALSE(platform::windows::command_line(L"C:\\a\"b.exe", {}).has_value());
    EXPECT_FALSE(platform::windows::command_line(L"C:\\vesk.exe", {std::wstring(L"a\0b", 3)}).has_value());
}

TEST(RunCaptured, ArgumentsReachTheChildExactly) {
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());
    std::string expected;
    for (const auto& argument : kHardArguments) expected += std::to_string(argument.size()) + ":" + argument + ";";
    const auto result = run_ok(child(args));
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, expected);
}

TEST(EnvironmentBlock, OverridesReplaceANameInAnyCaseAndTheBlockStaysSorted) {
    const std::vector<std::wstring> inherited = {L"=C:=C:\\work", L"Path=C:\\bin", L"HOME=C:\\old", L"home2=kept",
                                                 L"Zed=z=with equals"};
    const std::vector<std::pair<std::wstring, std::wstring>> overrides = {
        {L"home", L"C:\\new"}, {L"NEW", L"first"}, {L"new", L"second"}};
    const auto block = platform::windows::environment_block(inherited, overrides);
    ASSERT_TRUE(block.has_value());
    ASSERT_GE(block->size(), 2u);
    EXPECT_EQ(block->substr(block->size() - 2), std::wstring(2, L'\0'));
    EXPECT_EQ(platform::windows::block_entries(block->c_str()),
              (std::vector<std::wstring>{L"=C:=C:\\work", L"home=C:\\new", L"home2=kept", L"new=second",
                                         L"Path=C:\\bin", L"Zed=z=with equals"}));
}

TEST(EnvironmentBlock, RemovalsDropANameInAnyCaseAndAnOverrideOfOneStillWins) {
    const std::vector<std::wstring> inherited = {L"Path=C:\\bin", L"Vesk_Handoff_Child=1", L"ZEL_HOME=C:\\old"};
    const auto block = platform::windows::environment_block(inherited, {{L"ZEL_HOME", L"C:\\h\\.zel"}},
                                                            {L"VESK_HANDOFF_CHILD", L"zel_home", L"NOT_SET"});
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(platform::windows::block_entries(block->c_str()),
              (std::vector<std::wstring>{L"Path=C:\\bin", L"ZEL_HOME=C:\\h\\.zel"}));
}

TEST(EnvironmentBlock, RefusesOverridesNoVariableCanHaveAndEndsAnEmptyBlock) {
    using Overrides = std::vector<std::pair<std::wstring, std::wstring>>;
    const Overrides invalid[] = {
        {{L"", L"x"}},
        {{L"A=B", L"x"}},
        {{std::wstring(L"A\0B", 3), L"x"}},
        {{L"A", std::wstring(L"x\0y", 3)}},
    };
    for (const auto& overrides : invalid)
        EXPECT_FALSE(platform::windows::environment_block({L"A=1"}, overrides).has_value()) << overrides[0].first;
    EXPECT_EQ(platform::windows::environment_block({}, {}), std::wstring(2, L'\0'));
}

TEST(RunCaptured, AnOverrideReplacesAnInheritedVariableOfAnyCaseOnce) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"Vesk_Windows_Case", L"inherited"));
    const std::string text = "\xC3\xBCn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC";  // "ünï 日本"
    auto request = child({"env", "VESK_WINDOWS_CASE"});
    request.env_overrides = {{"VESK_WINDOWS_CASE", text}};
    EXPECT_EQ(run_ok(request).stdout_bytes, "VESK_WINDOWS_CASE=" + text + "\n");
    // Overrides go to the child only.
    EXPECT_EQ(platform::get_env("VESK_WINDOWS_CASE"), "inherited");
    SetEnvironmentVariableW(L"Vesk_Windows_Case", nullptr);
}

TEST(Handles, NoInheritableHandleOfTheParentReachesAChild) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));

    // Control: a child started the plain way does inherit it, so the check can fail.
    std::wstring line = L"\"" + platform::path_from_utf8(VESK_WINDOWS_TEST_CHILD).native() + L"\" handle " +
                        platform::path_from_utf8(value).native();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // no standard handles: its answer is its exit code
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD control = 99;
    GetExitCodeProcess(info.hProcess, &control);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(control, 0u) << "the plainly started child should hold the handle";

    EXPECT_EQ(run_ok(child({"handle", value})).stdout_bytes, "closed");
    EXPECT_EQ(std::get<std::optional<int>>(platform::run_inheriting(child({"handle", value}))), 1);

    const fs::path log =
        fs::temp_directory_path() / ("vesk-windows-test-" + std::to_string(GetCurrentProcessId()) + ".log");
    const auto detached = platform::spawn_detached(child({"handle", value}), log);
    ASSERT_TRUE(std::holds_alternative<platform::ProcessId>(detached)) << std::get<LaunchError>(detached).message;
    EXPECT_TRUE(ends_within(std::get<platform::ProcessId>(detached), kSafetyLimit));
    EXPECT_EQ(read_file(log), "closed");
    CloseHandle(event);
    std::error_code ignored;
    fs::remove(log, ignored);
}

TEST(TimeLimit, EndsTheWholeJob) {
    const auto result = process_test::run_until_killed_after_set_up(child({"tree", "120"}));
    EXPECT_TRUE(result.killed_at_limit);
    EXPECT_EQ(result.exit_code, std::nullopt) << "killed, not ended with a code of its own";
    EXPECT_FALSE(result.stream_still_held) << "the descendant in the job died too";
    EXPECT_FALSE(result.stdout_end.held_after_child_ended) << "the child itself held it until the limit";
    const auto descendant = pid_from(result.stdout_bytes);
    ASSERT_NE(descendant, 0u);
    EXPECT_TRUE(ends_within(descendant, kSafetyLimit));
}

TEST(TimeLimit, GivesUpOnAStreamHeldByAProcessThatLeftTheJob) {
    const auto result = process_test::run_until_killed_after_set_up(child({"escape", "120"}));
    EXPECT_TRUE(result.stream_still_held);
    EXPECT_TRUE(result.stdout_end.held_after_child_ended);
    EXPECT_TRUE(result.stderr_end.held_after_child_ended);
    EXPECT_EQ(result.exit_code, 0) << "the child itself ended normally";
    const auto escaped = pid_from(result.stdout_bytes);
    ASSERT_NE(escaped, 0u);
    EXPECT_TRUE(platform::pid_alive(escaped));
    EXPECT_TRUE(platform::terminate_process(escaped, 2s));
    EXPECT_FALSE(platform::pid_alive(escaped));
}

TEST(TerminateProcess, EndsADetachedProcessAndWhatItStarted) {
    const fs::path log =
        fs::temp_directory_path() / ("vesk-windows-tree-" + std::to_string(GetCurrentProcessId()) + ".log");
    const auto started = platform::spawn_detached(child({"tree", "120"}), log);
    ASSERT_TRUE(std::holds_alternative<platform::ProcessId>(started)) << std::get<LaunchError>(started).message;
    const auto leader = std::get<platform::ProcessId>(started);
    ASSERT_TRUE(eventually([&] { return !read_file(log).empty(); }));
    const auto descendant = pid_from(read_file(log));
    ASSERT_TRUE(platform::pid_alive(descendant));
    const auto identity = platform::process_identity(leader);
    ASSERT_TRUE(identity.has_value());

    EXPECT_TRUE(platform::terminate_process(leader, 2s));
    EXPECT_FALSE(platform::pid_alive(leader));
    EXPECT_EQ(platform::process_identity(leader), std::nullopt);
    EXPECT_TRUE(ends_within(descendant, kSafetyLimit));
    std::error_code ignored;
    fs::remove(log, ignored);
}

TEST(CanonicalPath, NamesTheFileAsTheFileSystemSpellsIt) {
    const fs::path dir = fs::temp_directory_path() / ("vesk-canonical-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir / "Sub");
    std::ofstream(dir / "Sub" / "Target.txt") << "x";
    const fs::path actual = dir / "Sub" / "Target.txt";
    const fs::path other_case = dir / "SUB" / "target.TXT";

    const auto resolved = platform::canonical_path(actual);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(resolved->is_absolute()) << *resolved;
    EXPECT_FALSE(resolved->native().starts_with(L"\\\\?\\")) << *resolved;
    EXPECT_EQ(platform::canonical_path(other_case), resolved);
    EXPECT_EQ(platform::canonical_path(dir / "sub" / "."), platform::canonical_path(dir / "Sub"));
    EXPECT_EQ(platform::canonical_path(dir / "missing"), std::nullopt);
    // Case-insensitive names are one file: the hand-off must not mistake the
    // running program, named in another case, for a newer copy.
    EXPECT_TRUE(handoff::is_same_file(actual, other_case));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

TEST(Environment, TextCrossesTheBoundaryAsUtf8) {
    const std::string text = "\xC3\xBCn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";  // "ünï 日本 😀"
    ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_WINDOWS_TEXT", platform::path_from_utf8(text).c_str()));
    EXPECT_EQ(platform::get_env("VESK_WINDOWS_TEXT"), text);
    ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_WINDOWS_EMPTY", L""));
    EXPECT_EQ(platform::get_env("VESK_WINDOWS_EMPTY"), "") << "set to the empty text is not unset";
    EXPECT_EQ(platform::get_env("VESK_WINDOWS_NEVER_SET"), std::nullopt);
    EXPECT_EQ(platform::get_env("A=B"), std::nullopt);
    SetEnvironmentVariableW(L"VESK_WINDOWS_TEXT", nullptr);
    SetEnvironmentVariableW(L"VESK_WINDOWS_EMPTY", nullptr);

    const std::string path_text = "C:\\t\xC3\xABst\\\xE6\x97\xA5\xE6\x9C\xAC.txt";  // "C:\tëst\日本.txt"
    const fs::path path = platform::path_from_utf8(path_text);
    EXPECT_EQ(path.native(), L"C:\\t\u00EBst\\\u65E5\u672C.txt");
    EXPECT_EQ(platform::path_to_utf8(path), path_text);
}

TEST(Launching, AProgramThatCannotStartIsALaunchErrorNamingIt) {
    const fs::path missing = fs::temp_directory_path() / "vesk-nonexistent-dir" / "vesk.exe";
    const std::string named = platform::path_to_utf8(missing);
    LaunchRequest request;
    request.program = missing;
    const std::string reasons[] = {
        std::get<LaunchError>(platform::run_captured(request)).message,
        std::get<LaunchError>(platform::run_inheriting(request)).message,
        std::get<LaunchError>(platform::spawn_detached(request, "NUL")).message,
        // Returning at all proves this process did not end in its place.
        platform::replace_process(request).message,
    };
    // The system's own reason follows; its wording differs between Windows
    // ("The system cannot find the path specified") and wine ("Path not found").
    const std::string prefix = "cannot start " + named + ": ";
    for (const auto& message : reasons) {
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_GT(message.size(), prefix.size()) << message;
    }
}

TEST(Launching, ABatchFileIsRefusedForCmdExeWouldRewriteItsArguments) {
    // cmd.exe would run "a&echo,INJECTED" as two commands and expand %OS%.
    const ScratchDir scratch;
    write_file(scratch.path() / "tool.bat", "@echo %*\r\n");
    for (const fs::path& program :
         {scratch.path() / "tool.bat", scratch.path() / "TOOL.Cmd", scratch.path() / "tool.bat. "}) {
        LaunchRequest request;
        request.program = program;
        request.args = {"a&echo,INJECTED", "%OS%"};
        request.time_limit = kSafetyLimit;
        const auto ran = platform::run_captured(request);
        ASSERT_TRUE(std::holds_alternative<LaunchError>(ran)) << std::get<RunResult>(ran).stdout_bytes;
        EXPECT_NE(std::get<LaunchError>(ran).message.find("it is a batch file"), std::string::npos)
            << std::get<LaunchError>(ran).message;
    }
}

TEST(ReplaceProcess, LeavesWithTheChildsCodeAfterItsOutputAndOurs) {
    LaunchRequest request;
    request.program = platform::path_from_utf8(VESK_TEST_CHILD);
    request.args = {"replace", "env", "VESK_REPLACED"};
    request.time_limit = kSafetyLimit;
    EXPECT_EQ(run_ok(request).stdout_bytes, "before;VESK_REPLACED=1\n") << "buffered output first, then the child's";
    request.args = {"replace", "exit", "42"};
    EXPECT_EQ(run_ok(request).exit_code, 42);
}

class SpawnDetached : public testing::Test {
protected:
    fs::path log =
        fs::temp_directory_path() / ("vesk-windows-detached-" + std::to_string(GetCurrentProcessId()) + ".log");
    void TearDown() override {
        std::error_code ignored;
        fs::remove(log, ignored);
    }
};

TEST_F(SpawnDetached, ItsChildrenGetNoConsoleOfTheirOwn) {
    // Without a console of its own, a child of the detached process would be
    // given a new console: a window on the user's desktop.
    const auto started = platform::spawn_detached(child({"child-console"}), log);
    ASSERT_TRUE(std::holds_alternative<platform::ProcessId>(started)) << std::get<LaunchError>(started).message;
    EXPECT_TRUE(ends_within(std::get<platform::ProcessId>(started), kSafetyLimit));
    EXPECT_EQ(read_file(log), "none");
}

TEST(ReplayCommand, IsAPowerShellLineWithEveryWordSingleQuoted) {
    LaunchRequest request;
    request.program = L"C:\\Program Files\\vesk.exe";
    request.args = {"poll", "it's"};
    request.env_overrides = {{"HOME", "C:\\h"}, {"odd(name)", "1"}};
    EXPECT_EQ(platform::replay_command(request),
              "$env:HOME='C:\\h'; ${env:odd(name)}='1'; & 'C:\\Program Files\\vesk.exe' 'poll' 'it''s'");
    // A removed variable is set to $null, which removes it; one also set is only set.
    request.env_removals = {"VESK_HANDOFF_CHILD", "HOME"};
    EXPECT_EQ(platform::replay_command(request).rfind("$env:VESK_HANDOFF_CHILD=$null; $env:HOME='C:\\h'; ", 0), 0u)
        << platform::replay_command(request);
}

TEST(ReplayCommand, SaysItNeedsPowerShell7WhereWindowsPowerShellWouldChangeAWord) {
    // Windows PowerShell 5.1 drops an empty word, passes a double quote
    // unescaped, and lets a final backslash escape the quote it puts around a
    // word with a blank; PowerShell 7.3 passes each exactly.
    const std::string note =
        "  # needs PowerShell 7.3 or later: Windows PowerShell 5.1 passes an empty word, a double quote or a final "
        "backslash changed";
    struct Case {
        std::vector<std::string> args;
        bool needs_7;
    };
    const Case cases[] = {
        {{"poll", ""}, true},   {{"say \"hi\""}, true},     {{"C:\\my dir\\"}, true},
        {{"C:\\dir\\"}, false}, {{"my id", "it's"}, false}, {{}, false},
    };
    for (const auto& [args, needs_7] : cases) {
        LaunchRequest request;
        request.program = L"C:\\vesk.exe";
        request.args = args;
        const std::string line = platform::replay_command(request);
        EXPECT_EQ(line.ends_with(note), needs_7) << line;
    }
}

// Closing the console, as the system does it: a thread of the process runs
// the C library's control routine with the event, as csrss starts one. Wine
// shows what the process's handlers make of it; what the system does after
// they return (ending the process) is the Windows probe's to show.
bool send_console_event(HANDLE process, DWORD event) {
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (!routine)
        routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (!routine) return false;
    HANDLE thread =
        CreateRemoteThread(process, nullptr, 0, routine, reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

// The stand-in started on pipes this test reads when it chooses: a delivery
// larger than the pipe's buffer stays in the middle of its write until the
// test reads.
struct HeldBackRun {
    platform::windows::Child child;
    HANDLE out = nullptr;  // our ends
    HANDLE err = nullptr;

    explicit HeldBackRun(const LaunchRequest& request) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE child_out = nullptr;
        HANDLE child_err = nullptr;
        if (!CreatePipe(&out, &child_out, &inheritable, 0) || !CreatePipe(&err, &child_err, &inheritable, 0))
            throw std::runtime_error("cannot make pipes");
        SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err, HANDLE_FLAG_INHERIT, 0);
        HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr);
        platform::windows::SpawnOptions options;
        options.stdio = {input, child_out, child_err};
        auto started = platform::windows::spawn(request, options);
        CloseHandle(input);
        CloseHandle(child_out);
        CloseHandle(child_err);
        if (auto* error = std::get_if<LaunchError>(&started)) throw std::runtime_error(error->message);
        child = std::get<platform::windows::Child>(std::move(started));
    }
    HeldBackRun(const HeldBackRun&) = delete;
    HeldBackRun& operator=(const HeldBackRun&) = delete;
    ~HeldBackRun() {
        if (child.process) TerminateProcess(child.process.get(), 1);
        CloseHandle(out);
        CloseHandle(err);
    }

    bool output_started() const {
        DWORD available = 0;
        return PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr) && available > 0;
    }

    // Both streams to their ends, and the exit code (none when it did not
    // end within the safety limit).
    struct Ended {
        std::string out, err;
        std::optional<DWORD> code;
    };
    Ended drain() {
        Ended ended;
        const auto read_all = [](HANDLE from, std::string& into) {
            char buffer[64 * 1024];
            DWORD count = 0;
            while (ReadFile(from, buffer, sizeof buffer, &count, nullptr) && count > 0) into.append(buffer, count);
        };
        std::thread errors([&] { read_all(err, ended.err); });
        read_all(out, ended.out);
        errors.join();
        DWORD code = 0;
        if (WaitForSingleObject(child.process.get(), static_cast<DWORD>(kSafetyLimit.count())) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(child.process.get(), &code))
            ended.code = code;
        return ended;
    }
};

// A poll in the middle of a delivery larger than a pipe holds when the
// console closes: the line goes out whole, the message is marked, and the
// poll ends on request, as on SIGHUP. The default handler would end it there,
// the line cut at the pipe's size and the message delivered again next time.
TEST(ClosingTheConsole, APollFinishesTheDeliveryInHandAndEnds) {
    for (const DWORD event : {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(event);
        const ScratchDir home = setup_home();
        const ToolCommand stand_in = command_in_home(stand_in_path(), home.path());
        const ToolOutput registered =
            ToolCommand(stand_in).args({"poll", "p", "--once", "--pulse-interval", "0"}).output("failed to register");
        ASSERT_EQ(registered.exit_code(), 0) << registered.stderr_text();
        const std::string body(1 << 20, 'm');
        write_file(veskery_path(home.path()) / "p" / "inbox" / "big.msg", body);

        HeldBackRun poll(ToolCommand(stand_in).args({"poll", "p", "--pulse-interval", "600"}).request());
        ASSERT_TRUE(eventually([&] { return poll.output_started(); }));
        ASSERT_TRUE(send_console_event(poll.child.process.get(), event)) << GetLastError();
        const auto ended = poll.drain();
        EXPECT_EQ(ended.code, 0u) << ended.err;
        EXPECT_EQ(torn_events(ended.out), 0u) << ended.out.size() << " bytes came";
        const auto events = event_lines(ended.out);
        ASSERT_EQ(events.size(), 1u) << ended.err;
        EXPECT_EQ(events[0].content, body);
        EXPECT_NE(ended.err.find("ends on request"), std::string::npos) << ended.err;

        const ToolOutput again =
            ToolCommand(stand_in).args({"poll", "p", "--once", "--pulse-interval", "0"}).output("failed to poll again");
        EXPECT_EQ(delivered_files(again), std::vector<std::string>{}) << "delivered a second time";
    }
}

// A console program that loads user32 (or gdi32) is sent no logoff or
// shutdown event at all, the documentation says: the stand-in splits its own
// command line rather than load shell32 for it, which would bring user32.
TEST(ClosingTheConsole, TheStandInLoadsNoLibraryThatKeepsLogoffAndShutdownOut) {
    const ScratchDir home = setup_home();
    const ToolCommand stand_in = command_in_home(stand_in_path(), home.path());
    ASSERT_EQ(ToolCommand(stand_in).args({"poll", "p", "--once", "--pulse-interval", "0"}).output("failed").exit_code(),
              0);
    write_file(veskery_path(home.path()) / "p" / "inbox" / "m.msg", "wakes it");
    HeldBackRun poll(ToolCommand(stand_in).args({"poll", "p", "--pulse-interval", "600"}).request());
    ASSERT_TRUE(eventually([&] { return poll.output_started(); }));
    std::vector<std::wstring> loaded;
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetProcessId(poll.child.process.get()));
    ASSERT_NE(modules, INVALID_HANDLE_VALUE) << GetLastError();
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32FirstW(modules, &module); more; more = Module32NextW(modules, &module)) {
        std::wstring name = module.szModule;
        for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
        loaded.push_back(name);
    }
    CloseHandle(modules);
    ASSERT_TRUE(send_console_event(poll.child.process.get(), CTRL_CLOSE_EVENT)) << GetLastError();
    (void)poll.drain();
    EXPECT_FALSE(loaded.empty());
    for (const wchar_t* library : {L"user32.dll", L"gdi32.dll", L"shell32.dll"})
        EXPECT_EQ(std::count(loaded.begin(), loaded.end(), library), 0) << platform::path_to_utf8(library);
}

// The same for a poll that relays to a newer copy: the console's close
// reaches both, and the root waits for the copy instead of ending, which
// would take the copy along in its job in the middle of the line.
TEST(ClosingTheConsole, ARelayRootWaitsForTheCopyItRelaysTo) {
    const ScratchDir home = setup_home();
    const InstalledCopy install;
    write_file(plugin_manifest_path(home.path()), install.manifest());
    const ToolCommand stand_in = command_in_home(stand_in_path(), home.path());
    const fs::path inbox = veskery_path(home.path()) / "r" / "inbox";
    make_dirs(inbox);
    const std::string body(1 << 20, 'r');
    write_file(inbox / "big.msg", body);

    HeldBackRun root(ToolCommand(stand_in)
                         .env("ZEL_TRAMPOLINE_GUARD", "1")
                         .args({"poll", "r", "--pulse-interval", "600"})
                         .request());
    ASSERT_TRUE(eventually([&] { return root.output_started(); }));
    const auto copy_pid = record_pid(veskery_path(home.path()) / "r" / "info.json").value_or(0);
    ASSERT_NE(copy_pid, root.child.pid) << "the root serves the perch itself";
    HANDLE copy = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(copy_pid));
    ASSERT_NE(copy, nullptr) << GetLastError();
    ASSERT_TRUE(send_console_event(root.child.process.get(), CTRL_CLOSE_EVENT)) << GetLastError();
    ASSERT_TRUE(send_console_event(copy, CTRL_CLOSE_EVENT)) << GetLastError();
    const auto ended = root.drain();
    DWORD copy_code = 99;
    GetExitCodeProcess(copy, &copy_code);
    CloseHandle(copy);
    EXPECT_EQ(copy_code, 0u) << "the copy was killed: " << ended.err;
    EXPECT_EQ(ended.code, 0u) << ended.err;
    EXPECT_EQ(torn_events(ended.out), 0u) << ended.out.size() << " bytes came";
    const auto events = event_lines(ended.out);
    ASSERT_EQ(events.size(), 1u) << ended.err;
    EXPECT_EQ(events[0].content, body);
    EXPECT_NE(ended.err.find("ends on request"), std::string::npos) << ended.err;
}

// A directory of the layer in a scratch folder, and handles held on its
// entries the way other processes hold them.
class WindowsDirectory : public testing::Test {
protected:
    WindowsDirectory() : dir(opened(scratch_.path())) {}

    static platform::Directory opened(const fs::path& path) {
        auto result = platform::Directory::open(path);
        if (auto* error = std::get_if<platform::FileError>(&result)) throw std::runtime_error(error->reason);
        return std::get<platform::Directory>(std::move(result));
    }

    // A reader like the program's own: it lets others replace and remove the file.
    HANDLE hold_for_reading(const char* name) const {
        return CreateFileW((scratch_.path() / name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    ScratchDir scratch_;
    platform::Directory dir;
};

TEST_F(WindowsDirectory, NoReadFailsWhileARecordIsReplaced) {
    // The writer's handle stays open on the record for a moment after its
    // rename; a reader opening the record then must get in.
    ASSERT_FALSE(dir.write_atomically("info.json", std::string(200, '0')).has_value());
    std::atomic<bool> writing{true};
    platform::FileStatus write_failed;
    std::thread writer([&] {
        for (char round = 0; round < 100 && !write_failed; ++round)
            write_failed = dir.write_atomically("info.json", std::string(200, static_cast<char>('a' + round % 26)));
        writing = false;
    });
    int reads = 0;
    std::string first_failure;
    while (writing || reads == 0) {
        const auto read = dir.read("info.json", 1000);
        ++reads;
        if (const auto* error = std::get_if<platform::FileError>(&read)) {
            if (first_failure.empty()) first_failure = error->reason;
        } else if (const auto& bytes = std::get<std::string>(read);
                   bytes.size() != 200 || bytes.find_first_not_of(bytes[0]) != std::string::npos) {
            if (first_failure.empty()) first_failure = "read a record half written: " + bytes;
        }
    }
    writer.join();
    EXPECT_FALSE(write_failed.has_value()) << write_failed->reason;
    EXPECT_EQ(first_failure, "") << "in " << reads << " reads";
}

// A holder that does not share what a step needs (a virus scanner that
// shares no deleting, a writer that shares no reading) is waited for. It lets
// go shortly after the step starts: on a machine that is not stalled that is
// after the step's first try; if it ever comes before, the step passes at
// once and the test proves less, never fails wrongly.
TEST_F(WindowsDirectory, AHolderThatKeepsAStepOutIsWaitedFor) {
    const platform::Directory other = opened(scratch_.path());
    make_dirs(scratch_.path() / "to");
    const platform::Directory to = opened(scratch_.path() / "to");
    struct Case {
        const char* step;
        DWORD holder_shares;
        std::function<platform::FileStatus()> run;
        std::function<bool()> done;
    };
    const auto status = [](auto result) -> platform::FileStatus {
        if (auto* error = std::get_if<platform::FileError>(&result)) return *error;
        return std::nullopt;
    };
    const fs::path file = scratch_.path() / "held";
    const Case cases[] = {
        {"remove_file", FILE_SHARE_READ | FILE_SHARE_WRITE, [&] { return dir.remove_file("held"); },
         [&] { return !fs::exists(file); }},
        {"move", FILE_SHARE_READ | FILE_SHARE_WRITE, [&] { return dir.move("held", to, "moved"); },
         [&] { return fs::exists(scratch_.path() / "to" / "moved"); }},
        {"write_atomically", FILE_SHARE_READ | FILE_SHARE_WRITE, [&] { return dir.write_atomically("held", "new"); },
         [&] { return read_file(file) == "new"; }},
        {"open_append", FILE_SHARE_READ, [&] { return status(dir.open_append("held")); }, [] { return true; }},
        {"lock", FILE_SHARE_READ, [&] { return status(dir.lock("held", 100ms)); }, [] { return true; }},
        {"read", FILE_SHARE_WRITE | FILE_SHARE_DELETE, [&] { return status(dir.read("held", 100)); },
         [] { return true; }},
    };
    for (const auto& [step, shares, run, done] : cases) {
        SCOPED_TRACE(step);
        fs::remove(scratch_.path() / "to" / "moved");
        write_file(file, "old");
        HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, shares, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
        std::thread release([holder] {
            std::this_thread::sleep_for(300ms);
            CloseHandle(holder);
        });
        const platform::FileStatus failed = run();
        release.join();
        EXPECT_FALSE(failed.has_value()) << failed->reason;
        EXPECT_TRUE(done());
    }
}

TEST_F(WindowsDirectory, AHolderForLongerThanTheWaitFailsTheStepWhichChangesNothing) {
    write_file(scratch_.path() / "held", "kept");
    const fs::path tree = scratch_.path() / "tree";
    make_dirs(tree / "inbox");
    for (const char* name : {"a", "b", "c"}) write_file(tree / "inbox" / name, name);
    write_file(tree / "info.json", "record");
    const auto hold = [](const fs::path& path) {
        return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    HANDLE holder = hold(scratch_.path() / "held");
    HANDLE tree_holder = hold(tree / "inbox" / "b");
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(tree_holder, INVALID_HANDLE_VALUE) << GetLastError();
    // All at once: each waits out its holder.
    platform::FileStatus removed;
    platform::FileStatus tree_removed;
    std::thread remover([&] { removed = dir.remove_file("held"); });
    std::thread tree_remover([&] { tree_removed = dir.remove_tree("tree"); });
    const platform::FileStatus replaced = dir.write_atomically("held", "new");
    remover.join();
    tree_remover.join();
    CloseHandle(holder);
    CloseHandle(tree_holder);
    for (const auto& failed : {removed, replaced, tree_removed}) {
        ASSERT_TRUE(failed.has_value());
        EXPECT_NE(failed->reason.find("still after 5 s: another process holds it open"), std::string::npos)
            << failed->reason;
    }
    EXPECT_EQ(read_file(scratch_.path() / "held"), "kept");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"held", "tree"})) << "no temporary file is left";
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(read_file(tree / "inbox" / name), name);
    EXPECT_EQ(read_file(tree / "info.json"), "record") << "the tree is removed whole or not at all";
}

TEST(StandInStop, AFileHeldPastTheWaitFailsTheStopBeforeAnythingIsChanged) {
    // A virus scanner holds one file of the perch and shares no deleting for
    // longer than the stop waits: a message, the ready file or the record.
    // The stop fails having stopped nothing and removed nothing, so the
    // listener still runs with all its messages, and a second stop can finish.
    for (const char* held : {"inbox/m2", "ready", "info.json"}) {
        const ScratchDir home = setup_home();
        const fs::path perch = make_perch(home.path(), "p");
        for (const char* name : {"m1", "m2", "m3"}) write_file(perch / "inbox" / name, name);
        const std::string record = read_file(perch / "info.json");
        HANDLE scanner = CreateFileW((perch / held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(scanner, INVALID_HANDLE_VALUE) << held << ": " << GetLastError();
        const ToolCommand stand_in = command_in_home(stand_in_path(), home.path());
        const ToolOutput stop = ToolCommand(stand_in).args({"stop", "p"}).output("failed to run vesk stop");
        CloseHandle(scanner);
        EXPECT_EQ(stop.exit_code(), 1) << held << ": " << stop.stderr_text();
        EXPECT_NE(stop.stderr_text().find("another process holds it open"), std::string::npos)
            << held << ": " << stop.stderr_text();
        EXPECT_TRUE(fs::exists(perch / "ready")) << held;
        EXPECT_EQ(read_file(perch / "info.json"), record) << held << ": the record was changed";
        for (const char* name : {"m1", "m2", "m3"}) EXPECT_EQ(read_file(perch / "inbox" / name), name) << held;

        const ToolOutput again = ToolCommand(stand_in).args({"stop", "p"}).output("failed to run vesk stop again");
        EXPECT_EQ(again.exit_code(), 0) << held << ": " << again.stderr_text();
        EXPECT_FALSE(fs::exists(perch / "ready")) << held;
        EXPECT_TRUE(fs::is_empty(perch / "inbox")) << held;
    }
}

TEST_F(WindowsDirectory, ReadOnlyEntriesAreReplacedAndRemovedAlike) {
    const auto make_readonly = [&](const fs::path& path) {
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
    };
    write_file(scratch_.path() / "info.json", "old");
    make_readonly(scratch_.path() / "info.json");
    const platform::FileStatus replaced = dir.write_atomically("info.json", "new");
    EXPECT_FALSE(replaced.has_value()) << replaced->reason;
    EXPECT_EQ(read_file(scratch_.path() / "info.json"), "new");

    make_readonly(scratch_.path() / "info.json");
    const platform::FileStatus removed = dir.remove_file("info.json");
    EXPECT_FALSE(removed.has_value()) << removed->reason;
    EXPECT_FALSE(fs::exists(scratch_.path() / "info.json"));

    make_dirs(scratch_.path() / "tree" / "inbox");
    write_file(scratch_.path() / "tree" / "inbox" / "message", "m");
    make_readonly(scratch_.path() / "tree" / "inbox" / "message");
    const platform::FileStatus tree_removed = dir.remove_tree("tree");
    EXPECT_FALSE(tree_removed.has_value()) << tree_removed->reason;
    EXPECT_FALSE(fs::exists(scratch_.path() / "tree"));
}

TEST_F(WindowsDirectory, ANameLongerThanAnEntryMayHaveIsRefusedNotWrapped) {
    // 32769 units are 65538 bytes, which a 16-bit length would count as 2:
    // the name "a".
    write_file(scratch_.path() / "a", "another entry");
    const std::string wrapping(32769, 'a');
    const std::string too_long(256, 'b');
    const std::string longest(255, 'c');
    const auto read = dir.read(wrapping, 100);
    ASSERT_TRUE(std::holds_alternative<platform::FileError>(read)) << std::get<std::string>(read);
    for (const auto& failed : {std::optional(std::get<platform::FileError>(read)), dir.write_atomically(too_long, "x"),
                               dir.create_new(too_long), dir.move("a", dir, too_long)}) {
        ASSERT_TRUE(failed.has_value());
        EXPECT_NE(failed->reason.find("longer than 255 UTF-16 units"), std::string::npos) << failed->reason;
    }
    EXPECT_FALSE(dir.write_atomically(longest, "x").has_value());
    EXPECT_EQ(read_file(scratch_.path() / "a"), "another entry");
}

// Names whose bytes hold no separator, ':' or NUL but whose lenient decoding
// does: each is refused before the system sees it, and nothing is read or
// made where the decoded name would point.
TEST_F(WindowsDirectory, ANameIsCheckedAsTheSystemReadsIt) {
    make_dirs(scratch_.path() / "sub");
    write_file(scratch_.path() / "sub" / "x", "below");
    write_file(scratch_.path() / "info.json", "record");
    struct Case {
        const char* what;
        std::string name;
    };
    const Case refused[] = {
        {"over-long backslash", "sub\xE0\x81\x9Cx"},
        {"over-long slash (two bytes)", "sub\xC0\xAFx"},
        {"over-long colon, a stream", "info.json\xE0\x80\xBAs"},
        {"over-long NUL", "x\xE0\x80\x80y"},
        {"over-long dots", "\xC0\xAE\xC0\xAE"},
        {"past U+10FFFF", "a\xF4\x90\x80\x80"},
        {"a pair written as two surrogates", "\xED\xA0\x80\xED\xB0\x80"},
        {"a cut-off sequence", "a\xE2\x82"},
        {"a stray continuation byte", "a\x80"},
    };
    for (const auto& [what, name] : refused) {
        SCOPED_TRACE(what);
        const auto read = dir.read(name, 100);
        ASSERT_TRUE(std::holds_alternative<platform::FileError>(read)) << std::get<std::string>(read);
        for (const auto& failed : {std::optional(std::get<platform::FileError>(read)), dir.create_new(name),
                                   dir.write_atomically(name, "w"), dir.move("info.json", dir, name)}) {
            ASSERT_TRUE(failed.has_value());
            EXPECT_EQ(failed->kind, platform::FileError::Kind::other) << failed->reason;
        }
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch_.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"info.json", "sub"})) << "nothing was made";
    EXPECT_EQ(read_file(scratch_.path() / "sub" / "x"), "below");
    EXPECT_EQ(read_file(scratch_.path() / "info.json"), "record");

    // The pair in its four-byte form, as to_wtf8 writes it, is taken. (An
    // unpaired surrogate is too, on NTFS; wine keeps names in UTF-8, which
    // holds none.)
    EXPECT_FALSE(dir.create_new("pair\xF0\x90\x80\x80").has_value());
    EXPECT_TRUE(std::holds_alternative<std::string>(dir.read("pair\xF0\x90\x80\x80", 10)));
}

TEST(Wtf8, StrictDecodingTakesBackExactlyWhatTheEncodingWrites) {
    const std::wstring names[] = {L"plain", std::wstring(1, wchar_t(0xD800)) + L"x", L"\U0001F600",
                                  std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, L"\u00FC\u65E5"};
    for (const auto& name : names) {
        const std::string bytes = platform::windows::to_wtf8(name);
        EXPECT_EQ(platform::windows::from_wtf8_strict(bytes), name) << bytes;
        EXPECT_EQ(platform::windows::from_wtf8(bytes), name) << bytes;
    }
    EXPECT_EQ(platform::windows::from_wtf8_strict("sub\xE0\x81\x9Cx"), std::nullopt);
    EXPECT_EQ(platform::windows::from_wtf8("sub\xE0\x81\x9Cx"), L"sub\uFFFD\uFFFD\uFFFDx")
        << "the lenient form, for messages, keeps no backslash either";
}

// The tool's manifest, where Windows looks for it (resource 1 of type
// RT_MANIFEST): paths past MAX_PATH are taken where the system allows them.
// What the system does with it is the Windows probe's to show.
TEST(Manifest, TheToolAsksForLongPaths) {
    const fs::path tool = stand_in_path();
    HMODULE image = LoadLibraryExW(tool.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    std::string text;
    if (found)
        if (HGLOBAL loaded = LoadResource(image, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(text.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << text;
}

// The pipe a captured run's output comes through: only this user may open
// it, and its name holds nothing another process could work out (a process
// id, a count, a time), so none can connect first and fail the launch.
TEST(OutputPipes, AreThisUsersAloneUnderANameNobodyCanGuess) {
    std::set<std::wstring> names;
    for (int i = 0; i < 2; ++i) {
        platform::windows::OutputCapture capture(16);
        ASSERT_EQ(capture.create(), static_cast<DWORD>(ERROR_SUCCESS));
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(capture.child_end(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(dacl, nullptr) << "no DACL: anyone may open the pipe";
        ASSERT_EQ(dacl->AceCount, 1u);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, &ace));
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        unsigned char user[256];
        DWORD size = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
        CloseHandle(token);
        EXPECT_TRUE(
            EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
        LocalFree(descriptor);

        unsigned char info[1024] = {};
        ASSERT_TRUE(GetFileInformationByHandleEx(capture.child_end(), FileNameInfo, info, sizeof info));
        const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info);
        const std::wstring text(name->FileName, name->FileNameLength / sizeof(wchar_t));
        EXPECT_EQ(text.find(std::to_wstring(GetCurrentProcessId())), std::wstring::npos) << text;
        EXPECT_GE(text.size(), std::wstring(L"\\vesk-capture-").size() + 32) << text;
        names.insert(text);
    }
    EXPECT_EQ(names.size(), 2u);
}

TEST(WindowsEntryKind, OnlyANameSurrogateReparsePointIsALink) {
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr ULONG kDedup = 0x80000013;             // IO_REPARSE_TAG_DEDUP
    constexpr ULONG kCloudPlaceholder = 0x9000601A;  // IO_REPARSE_TAG_CLOUD_6 (OneDrive)
    struct Case {
        DWORD flags;
        ULONG tag;
        platform::EntryKind kind;
    };
    const Case cases[] = {
        {kReparse | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, platform::EntryKind::link},
        {kReparse, IO_REPARSE_TAG_SYMLINK, platform::EntryKind::link},
        {kReparse | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, platform::EntryKind::link},
        {kReparse, kDedup, platform::EntryKind::regular},
        {kReparse, kCloudPlaceholder, platform::EntryKind::regular},
        {kReparse | FILE_ATTRIBUTE_DIRECTORY, kCloudPlaceholder, platform::EntryKind::directory},
        {FILE_ATTRIBUTE_ARCHIVE, 0, platform::EntryKind::regular},
    };
    for (const auto& [flags, tag, kind] : cases)
        EXPECT_EQ(platform::windows::kind_of(flags, tag), kind) << std::hex << flags << " " << tag;
}

TEST_F(WindowsDirectory, ReplacingARecordSucceedsWhileAReaderHoldsIt) {
    ASSERT_FALSE(dir.write_atomically("info.json", "old").has_value());
    HANDLE reader = hold_for_reading("info.json");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    platform::FileStatus replaced = platform::FileError{};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        replaced = dir.write_atomically("info.json", "new");
        done = true;
    });
    // With POSIX renames (Windows 10 1607 and later) the replace does not
    // wait for the reader. Without them (wine) it retries until the reader
    // lets go, which this one does once the writer's temporary file exists.
    EXPECT_TRUE(eventually([&] {
        if (done) return true;
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
            if (entry.path().extension() == ".tmp") return true;
        return false;
    }));
    char bytes[8] = {};
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(reader, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(std::string(bytes, count), "old") << "the reader keeps the file it opened";
    CloseHandle(reader);
    writer.join();
    EXPECT_FALSE(replaced.has_value()) << replaced->reason;
    EXPECT_EQ(read_file(scratch_.path() / "info.json"), "new");
}

TEST_F(WindowsDirectory, AHeldDirectoryRenamedAwayIsStillTheOneOpenedIn) {
    // Another process renames the held inbox away and puts a folder of its
    // own at the name (on Windows it could be a junction, which wine cannot
    // make): entries are opened, made and listed in the inbox held. Wine
    // renames and deletes by the path it noted at the open, so the rest of
    // this guarantee is the Windows probe's (tests/windows_probe).
    const fs::path inbox = scratch_.path() / "inbox";
    const fs::path away = scratch_.path() / "away";
    make_dirs(inbox);
    write_file(inbox / "old", "o");
    const platform::Directory held = opened(inbox);
    ASSERT_TRUE(MoveFileExW(inbox.c_str(), away.c_str(), 0)) << GetLastError();
    make_dirs(inbox);
    write_file(inbox / "planted", "p");

    EXPECT_FALSE(held.create_new("created").has_value());
    EXPECT_TRUE(std::holds_alternative<std::string>(held.read("old", 10)));
    EXPECT_TRUE(std::holds_alternative<platform::FileError>(held.read("planted", 10)));
    const auto entries = held.list();
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::DirEntry>>(entries));
    std::set<std::string> listed;
    for (const auto& entry : std::get<std::vector<platform::DirEntry>>(entries)) listed.insert(entry.name);
    EXPECT_EQ(listed, (std::set<std::string>{"created", "old"}));
    EXPECT_TRUE(fs::exists(away / "created"));
    EXPECT_FALSE(fs::exists(inbox / "created"));
}

TEST_F(WindowsDirectory, AListingThatFailsEndsWithTheFailure) {
    // A handle that cannot be listed: every call of the listing fails, the
    // first as a later one would after a dropped drive.
    write_file(scratch_.path() / "file", "x");
    HANDLE file = CreateFileW((scratch_.path() / "file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const platform::Directory not_a_directory(platform::OwnedHandle(reinterpret_cast<std::intptr_t>(file)),
                                              scratch_.path() / "file");
    const auto listed = not_a_directory.list();
    ASSERT_TRUE(std::holds_alternative<platform::FileError>(listed));
    EXPECT_FALSE(std::get<platform::FileError>(listed).reason.empty());
}

}  // namespace
