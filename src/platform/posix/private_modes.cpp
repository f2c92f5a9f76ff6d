#include "platform/posix/private_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

namespace {

// The umask is read by setting one and putting the old one back. The mask set
// meanwhile (077) is stricter than any, so a file another thread creates in
// that instant is more private, never less.
mode_t process_umask() {
    static const mode_t mask = [] {
        const mode_t old = ::umask(S_IRWXG | S_IRWXO);
        ::umask(old);
        return old;
    }();
    return mask;
}

bool narrowed(mode_t mode) { return (process_umask() & mode) != 0; }

}  // namespace

int open_private(int dir_fd, const char* name, int flags) {
    if (!narrowed(kPrivateFileMode)) return ::openat(dir_fd, name, flags, kPrivateFileMode);
    // Only a file this call creates is set to the mode, so creating and
    // opening what is there are told apart.
    for (int tries = 0; tries < 8; ++tries) {
        const int created = ::openat(dir_fd, name, flags | O_EXCL, kPrivateFileMode);
        if (created >= 0) {
            (void)::fchmod(created, kPrivateFileMode);
            return created;
        }
        if (errno != EEXIST || (flags & O_EXCL)) return -1;
        const int opened = ::openat(dir_fd, name, flags & ~O_CREAT);
        if (opened >= 0 || errno != ENOENT) return opened;  // else removed meanwhile: create it
    }
    return -1;
}

int mkdir_private(int dir_fd, const char* name) {
    if (::mkdirat(dir_fd, name, kPrivateDirMode) != 0) return -1;
    if (!narrowed(kPrivateDirMode)) return 0;
    // Through the folder itself: a link put in its place meanwhile is not followed.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fchmod(fd, kPrivateDirMode);
        ::close(fd);
    }
    return 0;
}

}  // namespace platform::posix
