#pragma once

// Room platform/ (the operating system's boundary); what it may include: include-rules.txt.

// Launching and watching processes. One portable interface; the POSIX and
// Windows implementations live in posix/ and windows/.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A process id as the operating system gives it (pid_t or DWORD).
using ProcessId = std::uint32_t;

// What a captured run keeps of each output stream. A child may write without
// end; beyond this the stream is still read to its end, so the child never
// blocks on a full pipe, but what comes is counted and thrown away.
inline constexpr std::size_t kCaptureLimit = std::size_t{64} * 1024 * 1024;

// What to start. The environment is the inherited one without the variables
// named in `env_removals`, with `env_overrides` applied: an override replaces
// a variable of the same name (on Windows names compare without regard to
// case), so no name ever appears twice, and an override of a removed name
// still reaches the child. The current directory is inherited.
struct LaunchRequest {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program name, which is `program` itself
    std::vector<std::pair<std::string, std::string>> env_overrides;
    std::vector<std::string> env_removals;
    std::optional<std::chrono::milliseconds> time_limit;  // run_captured only
    // The child is killed when this process ends, however it ends (a kill
    // included), so it cannot outlive its starter: on Linux a parent-death
    // signal (SIGKILL), on Windows a job object that kills its processes when
    // its last handle closes. run_captured always does this; run_inheriting
    // when asked. On Linux the signal fires when the *thread* that started the
    // child ends, so it suits only these calls, which wait for the child on
    // that thread.
    bool die_with_parent = false;  // run_inheriting only
    // How many bytes of each stream run_captured keeps; kCaptureLimit unless
    // a test needs to see the cut without writing 64 MiB.
    std::size_t capture_limit = kCaptureLimit;  // run_captured only
    // The file the child reads as its standard input, byte for byte; empty
    // for an input that ends at once.
    std::filesystem::path input_file;  // run_captured only
};

// The operating system's reason a program could not be started or waited for.
struct LaunchError {
    std::string message;
};

// What became of one captured stream besides the bytes kept of it.
struct StreamEnd {
    // Every byte read from the stream, those past the capture limit included.
    std::uint64_t total_bytes = 0;
    // More came than the capture limit: the bytes kept are the first ones.
    bool cut = false;
    // Reading the stream failed, with the system's reason; the stream counts
    // as empty, whatever it gave before.
    std::optional<std::string> read_error;
    // A process other than the child held the stream open after the child
    // had ended: it was still open when the time limit ran out although the
    // child was gone by then, or still open once the killed tree had had its
    // grace. Reading stopped there; such a process that was part of the tree
    // was killed with it.
    bool held_after_child_ended = false;
};

// How a captured run ended.
struct RunResult {
    // None when the process ended without one: by a signal, or on Windows when
    // it was killed at the time limit.
    std::optional<int> exit_code;
    // The signal that ended the process (POSIX only), a kill at the limit included.
    std::optional<int> end_signal;
    bool killed_at_limit = false;  // the time limit ran out and the process tree was killed
    // The child itself still ran when the limit ran out, and was killed there
    // with its tree. False when it had ended by then, and only a stream held
    // past its end kept the run going until the limit.
    bool child_killed_at_limit = false;
    // The time limit ran out while a descendant that left the process tree still
    // held an output stream open; reading stopped there.
    bool stream_still_held = false;
    // What the child wrote, up to the request's capture limit. A stream whose
    // reading failed counts as empty; its StreamEnd says why.
    std::string stdout_bytes;
    std::string stderr_bytes;
    StreamEnd stdout_end;
    StreamEnd stderr_end;
};

using RunOutcome = std::variant<RunResult, LaunchError>;

// Starts `request` with three pipes, closes standard input without writing
// (or gives it `input_file`), drains
// standard output and standard error concurrently with each other and with the
// wait, and returns when the process has ended and both streams are closed.
// The child leads its own process tree (process group / job object). With a
// time limit the whole call is bounded: at the limit the tree is killed and
// the child reaped, and a stream still held by an escaped descendant is given
// up on. A missing program is a LaunchError, not exit code 127. The child dies
// with this process (see LaunchRequest::die_with_parent).
RunOutcome run_captured(const LaunchRequest& request);

// For a program that is about to end on an interrupt: kills the process tree
// of every captured run in progress, and of every captured run any other
// thread starts from now on (that run then ends as killed by a signal). Runs
// the calling thread starts afterwards are left alone, so the caller can still
// launch what its own cleanup needs. Returns once the killed trees are gone
// (a few seconds at most), so nothing of theirs writes afterwards. Not
// async-signal-safe: call it from a thread, never from a signal handler.
void kill_captured_runs_for_exit();

// How a run with this process's standard streams ended: its exit code, none
// when it ended without one (by a signal), or why it could not be run.
using InheritedOutcome = std::variant<std::optional<int>, LaunchError>;

// Starts `request` with this process's standard streams and waits for it.
InheritedOutcome run_inheriting(const LaunchRequest& request);

// How a relayed run ended: its exit code, or the signal that ended it (POSIX
// only: on Windows every end has an exit code).
struct RelayedEnd {
    std::optional<int> exit_code;
    std::optional<int> signal;
};
using RelayedOutcome = std::variant<RelayedEnd, LaunchError>;

// run_inheriting for a process that only stands in for its child (a relay):
// SIGINT, SIGTERM and SIGHUP that reach this process while the child runs are
// passed on to the child, which is waited for. On Windows a console's Ctrl+C
// reaches the child by itself and ends nothing here; closing the console,
// logoff and shutdown, which end this process once its handler returns, are
// held off until the child has ended (at most the system's longest wait), so
// the child is never killed with this process's job before it is done.
// `die_with_parent` is honoured as by run_inheriting.
RelayedOutcome run_relayed(const LaunchRequest& request);

// Ends this process the way the signal `signal_number` would have, so that
// whoever waits for it sees that end: for a process that caught the signal to
// clean up first, or that stood in for a child the signal ended. Raised again
// at its default action (POSIX). Whatever is to be flushed must be flushed
// first.
[[noreturn]] void end_as_ended_by_signal(int signal_number);

// Runs `request` in this process's place with the same standard streams: exec on
// POSIX; on Windows, run_inheriting followed by exiting with its code, the
// console's events treated as run_relayed treats them. Returns only when that
// failed.
LaunchError replace_process(const LaunchRequest& request);

// Starts `request` detached: in a session / process group of its own, standard
// input from the null device, standard output and standard error appended to
// `log_file`, and no other handle inherited. It is not waited for. On Windows
// it also leaves the caller's job object (so a time limit on the caller does not
// end it) and has no console.
std::variant<ProcessId, LaunchError> spawn_detached(const LaunchRequest& request,
                                                    const std::filesystem::path& log_file);

// Whether a process with this id exists. Ids that no process can have (0, or
// above the platform's range) answer false, and so does a process that has
// ended but was not yet collected by its parent.
bool pid_alive(ProcessId pid);

// A text that tells this process instance apart from a later one given the same
// id (its start time). Empty when no such process exists.
std::optional<std::string> process_identity(ProcessId pid);

// What terminate_process ends besides the process itself.
enum class TerminateReach {
    // Only the process: for one this program did not start in a group of its
    // own, such as a listener typed in a shell, whose group is the user's job.
    just_the_process,
    // On POSIX, when `pid` leads a process group (as a spawn_detached process
    // does), the whole group, so the processes it started end with it; on
    // Windows the processes it started and theirs.
    its_group,
};

// Asks the process to end, then kills it when it is still there after `grace`.
// True when it is gone afterwards. On Windows a process without a console
// cannot be asked, so it is ended at once, and `grace` only bounds the wait.
bool terminate_process(ProcessId pid, std::chrono::milliseconds grace,
                       TerminateReach reach = TerminateReach::its_group);

// What a running process was started as, as far as the system tells: its
// arguments, the program name first, and its executable. Each is empty when
// it cannot be read (a process of another user, or no such process).
struct ProcessImage {
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::filesystem::path> executable;
};
ProcessImage process_image(ProcessId pid);

ProcessId current_pid();

// Sets the child-ended signal back to its default. A program that launches
// anything calls it first thing in main: a parent that started it with SIGCHLD
// ignored passes that on through exec, and then the kernel reaps every child
// by itself, so waiting for a child fails with ECHILD and its exit code is
// lost (run_captured would report none, run_inheriting an error after the
// child already ran). No effect on Windows.
void use_default_child_signal();

// Sets standard input, output and error to binary mode, so that bytes pass
// through them unchanged: on Windows the C library would otherwise turn
// "\r\n" into "\n" on input, end input at the first 0x1A and write every
// "\n" as "\r\n". Called first thing in main by a program whose streams
// carry data. No effect on POSIX.
void use_binary_standard_streams();

// The absolute path of the running executable; empty when it cannot be read.
std::optional<std::filesystem::path> current_exe();

}  // namespace platform
