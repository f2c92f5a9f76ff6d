#pragma once

// Waiting for a state that another process reaches on its own time (a
// detached child writing its log, a listener noticing it was stopped).

#include <chrono>
#include <functional>

namespace test_support {

// Checks `condition` every few milliseconds until it holds (true) or `limit`
// has passed (false). The limit is a safety net for a fault, never a timing
// the check relies on.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace test_support
