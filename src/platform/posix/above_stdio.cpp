#include "platform/posix/above_stdio.hpp"

#include <fcntl.h>

#include <cerrno>

namespace platform::posix {

bool lift_above_stdio(UniqueFd& fd) {
    if (fd.get() > 2) return true;
    const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return false;
    fd.reset(lifted);
    return true;
}

UniqueFd open_above_stdio(const char* path, int flags) {
    UniqueFd fd(::open(path, flags | O_CLOEXEC, 0600));
    if (fd && !lift_above_stdio(fd)) {
        const int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

}  // namespace platform::posix
