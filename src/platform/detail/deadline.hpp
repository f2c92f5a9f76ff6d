#pragma once

// Turning a time limit into a point on the steady clock without overflow.

#include <chrono>
#include <optional>

namespace platform::detail {

// The moment `limit` from `now`, or none when there is no limit. A limit
// beyond what the clock can hold (hundreds of years) means no limit: adding it
// would overflow, and a wrapped deadline lies in the past, which would kill
// the child at once and report it killed at its limit.
inline std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::optional<std::chrono::milliseconds> limit,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    using Clock = std::chrono::steady_clock;
    if (!limit) return std::nullopt;
    if (*limit <= std::chrono::milliseconds::zero()) return now;
    const auto room = Clock::time_point::max() - now;
    // Compared in milliseconds, rounded down, so the comparison itself cannot overflow.
    if (*limit >= std::chrono::floor<std::chrono::milliseconds>(room)) return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(*limit);
}

}  // namespace platform::detail
