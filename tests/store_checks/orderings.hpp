#pragma once

#include <optional>
#include <string>
#include <vector>

namespace store_checks {

struct OrderingOptions {
    std::vector<std::string> pairs;   // all when empty
    std::optional<std::string> call;  // one call of the delayed party ("openat#7")
    // A few calls of each pair, spread over those that change the store or
    // take a lock, instead of every call.
    bool bounded = false;
};

// For each pair of parties, holds each file system call of one party in turn
// while the other acts, then judges the end state; prints every finding with
// the line that runs its step again. 0 when there is none.
int run_orderings(const OrderingOptions& options);

}  // namespace store_checks
