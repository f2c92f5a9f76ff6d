#pragma once

// How long the process code waits after it has killed something, the same
// on every platform.

#include <chrono>

namespace platform::detail {

// After a tree is killed at its time limit its members close their ends of
// the pipes as they die, which takes a moment on a loaded machine; only a
// process that left the tree keeps an end open past this.
inline constexpr std::chrono::milliseconds kStreamGraceAfterKill{1000};

// After a kill a process is gone within moments; this only bounds one stuck
// in the kernel.
inline constexpr std::chrono::milliseconds kWaitAfterKill{5000};

}  // namespace platform::detail
