#pragma once

// Waiting for a lock another process holds, the same on every platform:
// short naps at first, since the usual holder lets go within milliseconds.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "platform/directory.hpp"

namespace platform::detail {

// Calls `try_lock()` (true: taken; false: another holds it; or the error)
// until it is taken or `wait` has passed.
template <typename TryLock>
FileStatus wait_for_lock(std::chrono::milliseconds wait, TryLock&& try_lock) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        const std::variant<bool, FileError> tried = try_lock();
        if (const auto* error = std::get_if<FileError>(&tried)) return *error;
        if (std::get<bool>(tried)) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline)
            return FileError{FileError::Kind::timed_out,
                             "another process held it for " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s"};
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace platform::detail
