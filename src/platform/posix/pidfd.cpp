/*
 * Obtains a descriptor that signals a process's end, and bounds waits by a steady-clock deadline,
 * so a poll restarted after a signal waits only for the time left.
 */
#include "platform/posix/pidfd.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
    (void)pid;
#endif
    return UniqueFd();
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int wait_ms = timeout.count() < 0 ? -1 : poll_timeout_until(deadline);
        const int ready = ::poll(&entry, 1, wait_ms);
        if (ready > 0) return true;
        if (ready == 0) return false;
        // A poll error other than EINTR gives the same answer as a timeout.
        if (errno != EINTR) return false;
    }
}

int poll_timeout_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // With 0.4 ms left this gives 1, where truncation would give 0 and a poll that returns at
    // once.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace platform::posix
