#pragma once

// Starting a child with posix_spawn: the one place that decides what a child
// inherits (standard streams, process group, signal state) and what it does not
// (every other descriptor).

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
};

// The child's pid, or the reason it could not be started (glibc's posix_spawn
// reports a failed exec, so a missing program is an error here, not exit code 127).
std::variant<pid_t, LaunchError> spawn(const ExecArguments& exec, const SpawnOptions& options);

// waitpid that retries when interrupted; the raw wait status, or -1 with errno set.
int wait_for_exit(pid_t pid);

// The exit code in a wait status; none when the process ended by a signal.
std::optional<int> exit_code_of(int wait_status);

// Signals whose ignored state would otherwise pass to a child through exec;
// children start with each of them at its default action.
const int* reset_signals_begin();
const int* reset_signals_end();

}  // namespace platform::posix
