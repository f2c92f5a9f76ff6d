#pragma once

// Waiting for a process to end without polling in a loop: a pidfd becomes
// readable when its process ends. Kernels without pidfd_open (before 5.3, or
// behind a seccomp filter) get an empty descriptor, and callers fall back to
// checking in short slices.

#include <sys/types.h>

#include <chrono>

#include "platform/posix/unique_fd.hpp"

namespace platform::posix {

// The slice callers sleep or poll for when no pidfd is available.
inline constexpr std::chrono::milliseconds kFallbackSlice{10};

// A descriptor for `pid` (close-on-exec), or an empty one.
UniqueFd open_pidfd(pid_t pid);

// Waits until `fd` is readable or `timeout` has passed (a negative timeout
// waits without bound). True when it is readable.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

// Milliseconds left until `deadline`, rounded up and never below zero, so a
// poll never wakes a moment early and spins.
int poll_timeout_until(std::chrono::steady_clock::time_point deadline);

}  // namespace platform::posix
