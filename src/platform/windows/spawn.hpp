#pragma once

// Starting a child with CreateProcessW: the one place that decides what a
// child inherits (its three standard handles, the environment) and what it
// does not (every other handle).

#include <windows.h>

#include <array>
#include <string>
#include <variant>

#include "platform/process.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform::windows {

struct SpawnOptions {
    // The child's standard input, output and error; null leaves one unset.
    // Each must be inheritable (see inheritable_copy); no other handle is.
    std::array<HANDLE, 3> stdio = {nullptr, nullptr, nullptr};
    // Added to CREATE_UNICODE_ENVIRONMENT, e.g. CREATE_SUSPENDED.
    DWORD creation_flags = 0;
};

struct Child {
    UniqueHandle process;
    UniqueHandle thread;
    ProcessId pid = 0;
};

// Starts `request`: the program by its path (no search, no extension added), the
// arguments quoted for CommandLineToArgvW, the inherited environment with the
// overrides applied, the inherited current directory. A batch file is
// refused. When CreateProcessW itself fails, its error code goes to `failure`.
std::variant<Child, LaunchError> spawn(const LaunchRequest& request, const SpawnOptions& options,
                                       DWORD* failure = nullptr);

// An inheritable duplicate of `handle`, so that this process's own handle
// keeps its flags; null when `handle` is null or cannot be duplicated.
UniqueHandle inheritable_copy(HANDLE handle);

}  // namespace platform::windows
