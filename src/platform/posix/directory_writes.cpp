// The writing half of Directory on POSIX: atomic replacement, appending,
// locks, and handing a file to the standard streams.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/detail/chunked_io.hpp"
#include "platform/detail/lock_wait.hpp"
#include "platform/detail/temporary_files.hpp"
#include "platform/posix/directory_shared.hpp"
#include "platform/posix/unique_fd.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

using posix::fd_of;
using posix::system_error;
using posix::UniqueFd;

namespace {

FileStatus write_all(int fd, std::string_view bytes) {
    return write_fully(bytes, [fd](const char* data, std::size_t size) -> std::variant<std::size_t, FileError> {
        for (;;) {
            const ssize_t count = ::write(fd, data, size);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) return system_error(errno);
        }
    });
}

// Opens the entry `name` with `flags` on top of the entry flags and makes
// sure it is a regular file.
FileResult<UniqueFd> open_regular(int dir_fd, const std::string& name, int flags) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), flags | posix::kEntryOpenFlags, 0666));
    if (!fd) return posix::entry_error(dir_fd, name.c_str(), errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return posix::not_regular(st.st_mode);
    return fd;
}

}  // namespace

FileStatus AppendFile::write(std::string_view bytes) const { return write_all(fd_of(handle_), bytes); }

FileStatus Directory::write_atomically(std::string_view name, std::string_view bytes, const Directory& staging) const {
    temporary_files::remove_stale(staging);
    const int staging_fd = fd_of(staging.handle_);
    const std::string temporary = temporary_files::name_for(name);
    FileStatus failed;
    {
        UniqueFd fd(
            ::openat(staging_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | posix::kEntryOpenFlags, 0666));
        if (!fd) return system_error(errno);
        failed = write_all(fd.get(), bytes);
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

FileStatus write_whole_to_standard_output(std::string_view bytes) {
    struct stat st{};
    const bool regular = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    // The end of the file, where an appended line begins; for a file opened
    // without O_APPEND, where this descriptor stands.
    const off_t line_start =
        regular ? ::lseek(STDOUT_FILENO, 0, (::fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND) ? SEEK_END : SEEK_CUR) : -1;
    const FileStatus failed = write_all(STDOUT_FILENO, bytes);
    if (!failed) return failed;
    if (line_start >= 0) {
        if (::ftruncate(STDOUT_FILENO, line_start) == 0) {
            (void)::lseek(STDOUT_FILENO, line_start, SEEK_SET);
            return failed;
        }
    }
    (void)::write(STDOUT_FILENO, "\n", 1);
    return failed;
}

FileStatus redirect_standard_streams_to(const AppendFile& file) {
    std::fflush(nullptr);
    if (::dup2(fd_of(file.handle()), STDOUT_FILENO) < 0 || ::dup2(fd_of(file.handle()), STDERR_FILENO) < 0)
        return system_error(errno);
    return std::nullopt;
}

}  // namespace platform
