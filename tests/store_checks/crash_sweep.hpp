#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store_checks {

struct CrashOptions {
    std::vector<std::string> operations;  // all when empty
    // One step: the power cut at a call site ("write#2"), or "end", right
    // after the operation ended.
    std::optional<std::string> call;
    // A few call sites of each operation spread evenly, the call right after
    // each write of its answer, and the end; instead of every call site.
    bool bounded = false;
};

// The call name of the step that cuts the power once the operation ended.
inline constexpr std::string_view kAfterTheEnd = "end";

// Runs the crash sweep and prints every finding; 0 when there is none, 1 on
// a finding and when it cannot run here (it says why). Needs what
// crash_disk_missing() names, in a mount namespace of the process's own
// (enter_own_mount_namespace).
int run_crash_sweep(const CrashOptions& options);

}  // namespace store_checks
