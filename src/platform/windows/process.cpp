// Starting programs and waiting for them on Windows: captured runs with a time
// limit, runs that share this process's standard handles, and the stand-in
// for exec.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/detail/captured_run_registry.hpp"
#include "platform/detail/deadline.hpp"
#include "platform/detail/kill_timing.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "platform/windows/console_events.hpp"
#include "platform/windows/long_path.hpp"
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

// The child this process stands in for (a relay, the stand-in for exec)
// while it runs, for the console handler below.
std::mutex g_stood_in_mutex;
HANDLE g_stood_in_for = nullptr;
bool g_standing_in = false;

// The console handler of a process that only stands in for its child on the
// same console. Ctrl+C and Ctrl+Break reach the child too, which decides what
// they mean, so they end nothing here. Closing the console, logoff and
// shutdown end this process once the handler returns, and with it the
// child's job, which would kill the child however far its work has come
// (a delivery half written): so the handler returns only once the child has
// ended, waiting at most the system's longest wait. Outside a stand-in run
// it leaves the event to the next handler.
BOOL WINAPI stand_in_console_event(DWORD event) {
    HANDLE child = nullptr;
    {
        const std::lock_guard lock(g_stood_in_mutex);
        if (!g_standing_in) return FALSE;
        if (!windows::ends_the_process(event)) return TRUE;
        const HANDLE self = GetCurrentProcess();
        if (g_stood_in_for) DuplicateHandle(self, g_stood_in_for, self, &child, SYNCHRONIZE, FALSE, 0);
    }
    if (child) {
        WaitForSingleObject(child, windows::kEndingEventWaitMs);
        CloseHandle(child);
    }
    return TRUE;
}

// While it lives, this process stands in for the child it names. The handler
// is installed once and never removed: the system holds the handler list
// locked while a handler runs, so removing it then would wait for the
// handler, which waits for the child.
class StandingIn {
public:
    StandingIn() {
        static std::once_flag installed;
        std::call_once(installed, [] { SetConsoleCtrlHandler(stand_in_console_event, TRUE); });
        const std::lock_guard lock(g_stood_in_mutex);
        g_standing_in = true;
    }
    StandingIn(const StandingIn&) = delete;
    StandingIn& operator=(const StandingIn&) = delete;
    ~StandingIn() {
        const std::lock_guard lock(g_stood_in_mutex);
        g_standing_in = false;
        g_stood_in_for = nullptr;
    }
    static void stand_in_for(HANDLE process) {
        const std::lock_guard lock(g_stood_in_mutex);
        g_stood_in_for = process;
    }
};

// run_inheriting, and while the child runs, with `standing_in`, it is the
// child StandingIn names.
InheritedOutcome run_with_our_streams(const LaunchRequest& request, StandingIn* standing_in) {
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
    if (standing_in) StandingIn::stand_in_for(child.process.get());
    if (job) ResumeThread(child.thread.get());
    child.thread.reset();
    for (auto& handle : stdio) handle.reset();

    DWORD code = 0;
    const bool waited = WaitForSingleObject(child.process.get(), INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(child.process.get(), &code);
    const DWORD failure = waited ? ERROR_SUCCESS : GetLastError();
    // Before the handle closes: the console handler must never wait on it after.
    if (standing_in) StandingIn::stand_in_for(nullptr);
    if (!waited) return windows::os_error("cannot wait for " + program_text(request), failure);
    return std::optional<int>(static_cast<int>(code));
}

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
        child_input =
            UniqueHandle(CreateFileW(windows::long_path(request.input_file).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

InheritedOutcome run_inheriting(const LaunchRequest& request) { return run_with_our_streams(request, nullptr); }

// The relay root's console handler keeps it, and so the copy it relays to,
// alive until the copy has ended; a console's Ctrl+C reaches the copy by
// itself. A POSIX relay passes its signals on for the same end.
RelayedOutcome run_relayed(const LaunchRequest& request) {
    StandingIn standing_in;
    auto outcome = run_with_our_streams(request, &standing_in);
    if (auto* error = std::get_if<LaunchError>(&outcome)) return *error;
    return RelayedEnd{std::get<std::optional<int>>(outcome), std::nullopt};
}

// No signal ends a process on Windows; should a caller pass one, the exit
// code says which, as a POSIX shell would.
void end_as_ended_by_signal(int signal_number) { ExitProcess(static_cast<UINT>(128 + signal_number)); }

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

namespace {

// The console's own code page for what is written to it, while this program
// shows UTF-8 there; none when it was left alone.
UINT g_console_output_code_page = 0;

void give_the_console_its_code_page_back() {
    if (g_console_output_code_page != 0) SetConsoleOutputCP(g_console_output_code_page);
    g_console_output_code_page = 0;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(which);
    return handle && GetConsoleMode(handle, &mode);
}

}  // namespace

void use_binary_standard_streams() {
    for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
    // A console shows the bytes written to it in its output code page, an
    // OEM one unless the user chose otherwise: the program's UTF-8 would come
    // out garbled. While the program runs, the console's output code page is
    // UTF-8; the console gets its own back when the program ends (a process
    // killed cannot give it back, and leaves it UTF-8). Typed input is read
    // as the console gives it (read_standard_input), so its code page stays.
    if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
    const UINT own = GetConsoleOutputCP();
    if (own == 0 || own == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    g_console_output_code_page = own;
    std::atexit(give_the_console_its_code_page_back);
}

// Windows cannot run another program in this process. The nearest is to run
// it with the same standard handles, wait, and leave with its exit code; it is
// in this process's job, so a time limit on this process ends it too, and in
// a job of its own that dies with this process.
LaunchError replace_process(const LaunchRequest& request) {
    // The copy stands in for this process, so it ends with it: a kill of this
    // process (TerminateProcess, which a launcher's kill() is) must not leave
    // it running outside any tree its starter knows. Closing the console
    // waits for it instead (see stand_in_console_event).
    LaunchRequest in_job = request;
    in_job.die_with_parent = true;
    InheritedOutcome outcome;
    {
        StandingIn standing_in;
        outcome = run_with_our_streams(in_job, &standing_in);
        if (auto* code = std::get_if<std::optional<int>>(&outcome)) {
            std::fflush(nullptr);
            give_the_console_its_code_page_back();  // ExitProcess runs no atexit handler
            ExitProcess(static_cast<UINT>(code->value_or(1)));
        }
    }
    return std::get<LaunchError>(outcome);
}

}  // namespace platform
