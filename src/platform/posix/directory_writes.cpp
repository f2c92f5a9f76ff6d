// The writing half of Directory on POSIX: atomic replacement, appending,
// locks, and handing a file to the standard streams.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/detail/chunked_io.hpp"
#include "platform/detail/lock_wait.hpp"
#include "platform/detail/temporary_files.hpp"
#include "platform/posix/directory_shared.hpp"
#include "platform/posix/private_modes.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

using posix::fd_of;
using posix::system_error;
using posix::UniqueFd;

namespace {

// A write cut short by a signal before any byte went out is repeated here. A count below `size` is
// returned as it is, which leaves the remainder to write_fully.
FileStatus write_all(int fd, std::string_view bytes) {
    return write_fully(bytes, [fd](const char* data, std::size_t size) -> std::variant<std::size_t, FileError> {
        for (;;) {
            const ssize_t count = ::write(fd, data, size);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) return system_error(errno);
        }
    });
}

// Flushes what the system holds of the file or folder at `fd` to the disk. A
// file system that cannot flush a folder (it says EINVAL) keeps nothing
// there to flush.
FileStatus sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINVAL || errno == ENOTSUP) return std::nullopt;
        if (errno != EINTR) return system_error(errno);
    }
    return std::nullopt;
}

// Opens the entry `name` with `flags` on top of the entry flags and makes
// sure it is a regular file.
FileResult<UniqueFd> open_regular(int dir_fd, const std::string& name, int flags) {
    UniqueFd fd(posix::open_private(dir_fd, name.c_str(), flags | posix::kEntryOpenFlags));
    if (!fd) return posix::entry_error(dir_fd, name.c_str(), errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return posix::not_regular(st.st_mode);
    return fd;
}

}  // namespace

FileStatus AppendFile::write(std::string_view bytes) const { return write_all(fd_of(handle_), bytes); }

FileStatus Directory::sync() const { return sync_fd(fd_of(handle_)); }

FileStatus Directory::write_atomically(std::string_view name, std::string_view bytes, const Directory& staging) const {
    temporary_files::remove_stale(staging);
    const int staging_fd = fd_of(staging.handle_);
    const std::string temporary = temporary_files::name_for(name);
    FileStatus failed;
    {
        UniqueFd fd(
            posix::open_private(staging_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | posix::kEntryOpenFlags));
        if (!fd) return system_error(errno);
        failed = write_all(fd.get(), bytes);
        // On disk before it takes the name: after a power loss the name holds
        // the old file or the whole new one, never an empty or partial one.
        if (!failed) failed = sync_fd(fd.get());
        if (!failed && ::close(fd.release()) != 0) failed = system_error(errno);
    }
    const std::string target(name);
    if (!failed && ::renameat(staging_fd, temporary.c_str(), fd_of(handle_), target.c_str()) != 0) {
        failed = posix::entry_error(fd_of(handle_), target.c_str(), errno);
    }
    if (failed) ::unlinkat(staging_fd, temporary.c_str(), 0);
    return failed;
}

FileResult<AppendFile> Directory::open_append(std::string_view name) const {
    auto opened = open_regular(fd_of(handle_), std::string(name), O_WRONLY | O_APPEND | O_CREAT);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return AppendFile(OwnedHandle(std::get<UniqueFd>(opened).release()));
}

FileResult<FileLock> Directory::lock(std::string_view name, std::chrono::milliseconds wait) const {
    auto opened = open_regular(fd_of(handle_), std::string(name), O_RDWR | O_CREAT);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    UniqueFd fd = std::get<UniqueFd>(std::move(opened));
    // False means another open of the file holds the lock, true that it is now ours. Each call
    // opens the file anew, so two calls in one process exclude each other too.
    const auto waited = wait_for_lock(wait, [&fd]() -> std::variant<bool, FileError> {
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return false;
            if (errno != EINTR) return system_error(errno);
        }
        return true;
    });
    if (waited) return *waited;
    return FileLock(OwnedHandle(fd.release()));
}

namespace {

// How long a line waits for another writer of ours to finish its line in the
// same output file; past that it is written without the lock, as to a file
// whose locks nobody honours.
constexpr auto kOutputLockWait = std::chrono::seconds(5);

// A lock on the whole of standard output's file while one line goes there,
// taken by every copy of this program for its lines: two listeners appending
// to one log never have a line of one land where the other's failure is
// being undone. A record lock, which belongs to the process, so it excludes
// also a process that shares this one's open file. None where the file
// system keeps no locks.
class OutputLineLock {
public:
    OutputLineLock() {
        const auto waited = wait_for_lock(std::chrono::duration_cast<std::chrono::milliseconds>(kOutputLockWait),
                                          [this]() -> std::variant<bool, FileError> {
                                              struct flock whole{};
                                              whole.l_type = F_WRLCK;
                                              whole.l_whence = SEEK_SET;
                                              if (::fcntl(STDOUT_FILENO, F_SETLK, &whole) == 0) return held_ = true;
                                              if (errno == EACCES || errno == EAGAIN || errno == EINTR) return false;
                                              return system_error(errno);
                                          });
        (void)waited;
    }
    ~OutputLineLock() {
        if (!held_) return;
        struct flock whole{};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        (void)::fcntl(STDOUT_FILENO, F_SETLK, &whole);
    }
    OutputLineLock(const OutputLineLock&) = delete;
    OutputLineLock& operator=(const OutputLineLock&) = delete;

private:
    bool held_ = false;
};

// Writes `bytes` to standard output; how many went out before a failure.
struct Written {
    std::size_t count = 0;
    FileStatus failed;
};
Written write_counted(std::string_view bytes) {
    Written written;
    written.failed =
        write_fully(bytes, [&written](const char* data, std::size_t size) -> std::variant<std::size_t, FileError> {
            for (;;) {
                const ssize_t count = ::write(STDOUT_FILENO, data, size);
                if (count >= 0) {
                    written.count += static_cast<std::size_t>(count);
                    return static_cast<std::size_t>(count);
                }
                if (errno != EINTR) return system_error(errno);
            }
        });
    return written;
}

}  // namespace

FileResult<std::string> FileLock::read_note() const {
    char buffer[kMostNoteBytes];
    for (;;) {
        const ssize_t count = ::pread(fd_of(handle_), buffer, sizeof buffer, 0);
        if (count >= 0) return std::string(buffer, static_cast<std::size_t>(count));
        if (errno != EINTR) return system_error(errno);
    }
}

FileStatus FileLock::write_note(std::string_view note) const {
    if (note.size() > kMostNoteBytes) return FileError{FileError::Kind::too_large, "the note is too long"};
    const int fd = fd_of(handle_);
    std::size_t done = 0;
    while (done < note.size()) {
        const ssize_t count = ::pwrite(fd, note.data() + done, note.size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return system_error(errno);
        done += static_cast<std::size_t>(count);
    }
    if (::ftruncate(fd, static_cast<off_t>(note.size())) != 0) return system_error(errno);
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return system_error(errno);
    return std::nullopt;
}

FileStatus write_whole_to_standard_output(std::string_view bytes) {
    struct stat st{};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A pipe or a terminal cannot take bytes back: a line end makes the
        // torn part a line of its own.
        const Written written = write_counted(bytes);
        if (written.failed && written.count > 0) (void)::write(STDOUT_FILENO, "\n", 1);
        return written.failed;
    }
    const OutputLineLock lock;
    const Written written = write_counted(bytes);
    if (!written.failed || written.count == 0) return written.failed;
    // Where this line's bytes end: the descriptor's position, also after an
    // appending write. They are cut off only when nothing follows them (no
    // other writer's line, no older text of the file), so nothing but this
    // line's own bytes is ever removed, and the next line starts clean.
    const off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const off_t start = end - static_cast<off_t>(written.count);
    if (end >= 0 && start >= 0 && ::fstat(STDOUT_FILENO, &st) == 0 && st.st_size == end &&
        ::ftruncate(STDOUT_FILENO, start) == 0) {
        (void)::lseek(STDOUT_FILENO, start, SEEK_SET);
        return written.failed;
    }
    (void)::write(STDOUT_FILENO, "\n", 1);
    return written.failed;
}

FileStatus sync_standard_output() {
    struct stat st{};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    while (::fdatasync(STDOUT_FILENO) != 0) {
        if (errno == EINVAL || errno == ENOTSUP) return std::nullopt;
        if (errno != EINTR) return system_error(errno);
    }
    return std::nullopt;
}

FileStatus redirect_standard_streams_to(const AppendFile& file) {
    // Text still buffered belongs to the old destinations, so it is written before they change.
    std::fflush(nullptr);
    // Descriptors made by dup2 lack close-on-exec, so programs started later inherit both streams.
    if (::dup2(fd_of(file.handle()), STDOUT_FILENO) < 0 || ::dup2(fd_of(file.handle()), STDERR_FILENO) < 0)
        return system_error(errno);
    return std::nullopt;
}

}  // namespace platform
