/*
 * Polls a condition about every 10 ms against a steady clock, testing it before the deadline, so
 * it runs at least once even with a zero limit.
 */
#include "support/eventually.hpp"

#include <thread>

namespace test_support {

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace test_support
