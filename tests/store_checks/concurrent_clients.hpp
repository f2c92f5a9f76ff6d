#pragma once

#include <cstdint>

namespace store_checks {

struct ConcurrentOptions {
    std::uint64_t seed = 0;
    int messages = 3000;
};

// Senders, listeners that start, stop and are killed, and a live agent that
// starts, stops and is killed, all at once over `messages` messages; then
// what went out is compared with what was sent. Prints its seed; 0 when
// every invariant held.
int run_concurrent_clients(const ConcurrentOptions& options);

}  // namespace store_checks
