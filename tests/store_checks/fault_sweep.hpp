#pragma once

#include <optional>
#include <string>
#include <vector>

namespace store_checks {

struct SweepOptions {
    std::vector<std::string> operations;  // all when empty
    std::optional<std::string> call;      // one call site ("openat#7")
    std::optional<std::string> fault;     // one fault (KILL, ENOSPC, EIO, EMFILE)
    // A kill at every call site of each operation, an error (ENOSPC, EIO,
    // EMFILE in turn) at a few dozen of them spread evenly, and every write
    // of the operation's answer with each fault; instead of every call site
    // with all four.
    bool bounded = false;
    // How many operations are swept at once, each by a process of its own
    // (this program again, with --op); 1 sweeps them one after another here.
    unsigned jobs = 1;
};

// Runs the sweep and prints every finding; 0 when there is none.
int run_fault_sweep(const SweepOptions& options);

}  // namespace store_checks
