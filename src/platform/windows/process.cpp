// Starting programs and waiting for them on Windows: captured runs with a time
// limit, runs that share this process's standard handles, and the stand-in
// for exec.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/detail/captured_run_registry.hpp"
#include "platform/detail/deadline.hpp"
#include "platform/detail/kill_timing.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/output_capture.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

namespace {

using windows::OutputCapture;
using windows::program_text;
using windows::UniqueHandle;
using Clock = std::chrono::steady_clock;

// The exit code TerminateJobObject gives the killed processes. It is not
// reported: a child killed at the limit ended without an exit code of its own.
constexpr UINT kKilledExitCode = 1;

DWORD wait_timeout(std::optional<Clock::time_point> deadline) {
    if (!deadline) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

// A job for the child's whole tree. Processes may leave it only when they
// ask to (spawn_detached does): a background process the tool starts is not
// part of the run and must outlive it, as a new session does on POSIX. What
// stays in the job is killed when the job's last handle closes, which is ours:
// so the tree dies with this process, however this process ends.
std::variant<UniqueHandle, LaunchError> make_job(const LaunchRequest& request) {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return windows::os_error("cannot make a job object for " + program_text(request), GetLastError());
    return job;
}

// Starts the program suspended and puts it in `job` before it runs a single
// instruction, so nothing it starts escapes the job. The caller resumes its
// thread once it has done what must come first. Should the job refuse it, the
// process is ended before this returns.
std::variant<windows::Child, LaunchError> start_in_job(const LaunchRequest& request, windows::SpawnOptions options,
                                                       HANDLE job) {
    options.creation_flags |= CREATE_SUSPENDED;
    auto started = windows::spawn(request, options);
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    auto& child = std::get<windows::Child>(started);
    if (!AssignProcessToJobObject(job, child.process.get())) {
        const DWORD code = GetLastError();
        TerminateProcess(child.process.get(), kKilledExitCode);
        WaitForSingleObject(child.process.get(), INFINITE);
        return windows::os_error("cannot put " + program_text(request) + " in a job object", code);
    }
    return std::move(child);
}

// Drains both streams until both end or `deadline` passes, watching `process`
// for its end as well while `exited` is false. Should waiting on the streams
// fail, those still open count as failed and only the process is waited for;
// false when waiting for the process itself failed.
bool drain(OutputCapture (&streams)[2], HANDLE process, bool& exited, std::optional<Clock::time_point> deadline) {
    for (;;) {
        HANDLE waits[3];
        DWORD count = 0;
        for (auto& stream : streams)
            if (stream.open()) waits[count++] = stream.event();
        const bool watching_streams = count > 0;
        if (!exited) waits[count++] = process;
        if (count == 0) return true;

        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, wait_timeout(deadline));
        if (woke == WAIT_TIMEOUT) return true;
        if (woke == WAIT_FAILED) {
            if (!watching_streams) return false;
            const std::string reason = "waiting for its output failed: " + windows::error_text(GetLastError());
            for (auto& stream : streams)
                if (stream.open()) stream.fail(reason);
            continue;
        }
        // Whatever woke us, take in every read that has finished, so a busy
        // stream cannot starve the other.
        for (auto& stream : streams)
            if (stream.ready()) stream.on_event();
        if (!exited && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) exited = true;
    }
}

// Whether any process of the job is still running.
bool job_has_processes(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr))
        return true;  // cannot tell: kill to be safe
    return accounting.ActiveProcesses > 0;
}

// Passes Ctrl+C and Ctrl+Break by: the child in this process's place gets them
// on the shared console and decides; this process only waits for it.
BOOL WINAPI leave_console_events_to_child(DWORD) { return TRUE; }

}  // namespace

RunOutcome run_captured(const LaunchRequest& request) {
    auto made_job = make_job(request);
    if (auto* error = std::get_if<LaunchError>(&made_job)) return *error;
    const UniqueHandle job = std::move(std::get<UniqueHandle>(made_job));

    // Standard input is a pipe whose writing end is closed at once: the child
    // reads the end of input and never waits for more.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle child_input;
    if (!request.input_file.empty()) {
        child_input = UniqueHandle(CreateFileW(request.input_file.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!child_input)
            return windows::os_error("cannot open the input file " + path_to_utf8(request.input_file), GetLastError());
    } else {
        HANDLE input_read = nullptr;
        HANDLE input_write = nullptr;
        if (!CreatePipe(&input_read, &input_write, &inheritable, 0))
            return windows::os_error("cannot create pipes for " + program_text(request), GetLastError());
        child_input = UniqueHandle(input_read);
        CloseHandle(input_write);
    }

    OutputCapture streams[2] = {OutputCapture(request.capture_limit), OutputCapture(request.capture_limit)};
    for (auto& stream : streams)
        if (const DWORD code = stream.create(); code != ERROR_SUCCESS)
            return windows::os_error("cannot create pipes for " + program_text(request), code);

    windows::SpawnOptions options;
    options.stdio = {child_input.get(), streams[0].child_end(), streams[1].child_end()};
    auto started = start_in_job(request, options, job.get());
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    auto& child = std::get<windows::Child>(started);
    // The program may be ending on an interrupt: then this tree goes at once.
    auto& registry = CapturedRunRegistry::instance();
    const auto tree = reinterpret_cast<CapturedRunRegistry::Tree>(job.get());
    if (!registry.add(tree)) TerminateJobObject(job.get(), kKilledExitCode);
    // The job handle closes when this call returns; the registry forgets it first.
    struct Forget {
        CapturedRunRegistry& registry;
        CapturedRunRegistry::Tree tree;
        ~Forget() { registry.remove(tree); }
    } const forget{registry, tree};
    ResumeThread(child.thread.get());
    child.thread.reset();

    // Our copies of the child's ends would keep its streams from ever ending.
    child_input.reset();
    for (auto& stream : streams) stream.close_child_end();

    const auto deadline = deadline_after(request.time_limit);
    for (auto& stream : streams) stream.start();
    bool exited = false;
    if (!drain(streams, child.process.get(), exited, deadline)) {
        const DWORD code = GetLastError();
        TerminateJobObject(job.get(), kKilledExitCode);
        WaitForSingleObject(child.process.get(), INFINITE);
        return windows::os_error("cannot watch the output of " + program_text(request), code);
    }

    RunResult result;
    bool held[2] = {false, false};
    if (!exited || streams[0].open() || streams[1].open()) {
        // A stream still open with the child gone is held by a process it left behind.
        for (int i = 0; i < 2; ++i) held[i] = exited && streams[i].open();
        // The limit ran out with the child or a stream still going: end the
        // whole tree. Processes that left the job (detached ones) are not ours.
        if (job_has_processes(job.get())) TerminateJobObject(job.get(), kKilledExitCode);
        // Should the job fail to end it, the child is still ended: the call
        // waits for it next, and with a time limit it must return.
        if (!exited) TerminateProcess(child.process.get(), kKilledExitCode);
        result.killed_at_limit = true;
        result.child_killed_at_limit = !exited;
        WaitForSingleObject(child.process.get(), INFINITE);
        bool reaped = true;
        drain(streams, child.process.get(), reaped, Clock::now() + kStreamGraceAfterKill);
        for (int i = 0; i < 2; ++i) held[i] = held[i] || streams[i].open();
        result.stream_still_held = streams[0].open() || streams[1].open();
        for (auto& stream : streams) stream.give_up();
    }
    // A child killed at the limit has only the code TerminateJobObject gave it.
    if (exited) {
        DWORD code = 0;
        if (GetExitCodeProcess(child.process.get(), &code)) result.exit_code = static_cast<int>(code);
    }
    streams[0].move_into(result.stdout_bytes, result.stdout_end);
    streams[1].move_into(result.stderr_bytes, result.stderr_end);
    result.stdout_end.held_after_child_ended = held[0];
    result.stderr_end.held_after_child_ended = held[1];
    return result;
}

InheritedOutcome run_inheriting(const LaunchRequest& request) {
    // The child writes to the same streams: what this process buffered comes first.
    std::fflush(nullptr);
    UniqueHandle job;
    if (request.die_with_parent) {
        auto made_job = make_job(request);
        if (auto* error = std::get_if<LaunchError>(&made_job)) return *error;
        job = std::move(std::get<UniqueHandle>(made_job));
    }
    UniqueHandle stdio[3] = {windows::inheritable_copy(GetStdHandle(STD_INPUT_HANDLE)),
                             windows::inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE)),
                             windows::inheritable_copy(GetStdHandle(STD_ERROR_HANDLE))};
    windows::SpawnOptions options;
    options.stdio = {stdio[0].get(), stdio[1].get(), stdio[2].get()};
    auto started = job ? start_in_job(request, options, job.get()) : windows::spawn(request, options);
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    auto& child = std::get<windows::Child>(started);
    if (job) ResumeThread(child.thread.get());
    child.thread.reset();
    for (auto& handle : stdio) handle.reset();

    DWORD code = 0;
    if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.process.get(), &code))
        return windows::os_error("cannot wait for " + program_text(request), GetLastError());
    return std::optional<int>(static_cast<int>(code));
}

void kill_captured_runs_for_exit() {
    CapturedRunRegistry::instance().kill_all_for_exit([](CapturedRunRegistry::Tree tree) {
        const HANDLE job = reinterpret_cast<HANDLE>(tree);
        TerminateJobObject(job, kKilledExitCode);
        // Termination takes effect a moment later: until the processes are
        // gone they may still write, say into a directory the caller is about
        // to remove. The registry is locked, so the job's handle stays open.
        const auto deadline = Clock::now() + kWaitAfterKill;
        while (job_has_processes(job) && Clock::now() < deadline) Sleep(10);
    });
}

void use_default_child_signal() {}

void use_binary_standard_streams() {
    for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

// Windows cannot run another program in this process. The nearest is to run
// it with the same standard handles, wait, and leave with its exit code; it is
// in this process's job, so a time limit on this process ends it too, and in
// a job of its own that dies with this process.
LaunchError replace_process(const LaunchRequest& request) {
    SetConsoleCtrlHandler(leave_console_events_to_child, TRUE);
    // The copy stands in for this process, so it ends with it: a kill of this
    // process (TerminateProcess, which a launcher's kill() is) must not leave
    // it running outside any tree its starter knows.
    LaunchRequest in_job = request;
    in_job.die_with_parent = true;
    auto outcome = run_inheriting(in_job);
    if (auto* code = std::get_if<std::optional<int>>(&outcome)) {
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(code->value_or(1)));
    }
    SetConsoleCtrlHandler(leave_console_events_to_child, FALSE);
    return std::get<LaunchError>(outcome);
}

}  // namespace platform
