#pragma once

#include <optional>
#include <string>
#include <vector>

namespace store_checks {

struct SweepOptions {
    std::vector<std::string> operations;  // all when empty
    std::optional<std::string> call;      // one call site ("openat#7")
    std::optional<std::string> fault;     // one fault (KILL, ENOSPC, EIO, EMFILE)
    // A few dozen call sites of each operation, spread evenly, each with one
    // fault, the faults in turn, and every write of the operation's answer
    // with each fault; instead of every call site with all four.
    bool bounded = false;
};

// Runs the sweep and prints every finding; 0 when there is none.
int run_fault_sweep(const SweepOptions& options);

}  // namespace store_checks
