#pragma once

// Starting a child: the one place that decides what a child inherits
// (standard streams, process group, signal state) and what it does not (every
// other descriptor), and whether it dies with this process.

#include <sys/types.h>

#include <array>
#include <optional>
#include <variant>

#include "platform/posix/exec_arguments.hpp"
#include "platform/process.hpp"

namespace platform::posix {

struct SpawnOptions {
    // Descriptors that become the child's 0, 1 and 2; -1 keeps this process's own.
    std::array<int, 3> stdio = {-1, -1, -1};
    // The child leads a new process group, so the tree it starts can be ended together.
    bool own_process_group = false;
    // The child gets SIGKILL when the thread that started it ends (Linux's
    // parent-death signal); see LaunchRequest::die_with_parent.
    bool die_with_parent = false;
};

// The child's pid, or the reason it could not be started. A failed exec is
// reported here, so a missing program is an error, not exit code 127.
std::variant<pid_t, LaunchError> spawn(const ExecArguments& exec, const SpawnOptions& options);

// waitpid that retries when interrupted; the raw wait status, or -1 with errno set.
int wait_for_exit(pid_t pid);

// The exit code in a wait status; none when the process ended by a signal.
std::optional<int> exit_code_of(int wait_status);
// The signal that ended the process in a wait status; none when it exited.
std::optional<int> end_signal_of(int wait_status);

// Signals whose ignored state would otherwise pass to a child through exec;
// children start with each of them at its default action.
const int* reset_signals_begin();
const int* reset_signals_end();

}  // namespace platform::posix
