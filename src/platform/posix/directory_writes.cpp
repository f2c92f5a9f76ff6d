// The writing half of Directory on POSIX: atomic replacement, appending,
// locks, and handing a file to the standard streams.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/posix/directory_native.hpp"
#include "platform/temporary_files.hpp"

namespace platform {

using posix::UniqueFd;

namespace {

FileError system_error(int error_number) { return {FileError::Kind::other, std::strerror(error_number)}; }

FileStatus write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return std::nullopt;
}

// Opens the entry `name` with `flags` on top of the entry flags and makes
// sure it is a regular file.
FileResult<UniqueFd> open_regular(int dir_fd, const std::string& name, int flags) {
    UniqueFd fd(::openat(dir_fd, name.c_str(), flags | posix::kEntryOpenFlags, 0666));
    if (!fd) return posix::entry_error(dir_fd, name.c_str(), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return posix::not_regular(st.st_mode);
    return fd;
}

}  // namespace

AppendFile::AppendFile() = default;
AppendFile::~AppendFile() = default;
AppendFile::AppendFile(AppendFile&&) noexcept = default;
AppendFile& AppendFile::operator=(AppendFile&&) noexcept = default;
AppendFile::AppendFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}

FileStatus AppendFile::write(std::string_view bytes) const { return write_all(native_->fd.get(), bytes); }

FileLock::FileLock() = default;
FileLock::~FileLock() = default;  // closing the descriptor releases the lock
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::FileLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}

FileStatus Directory::write_atomically(std::string_view name, std::string_view bytes) const {
    return write_atomically(name, bytes, *this);
}

FileStatus Directory::write_atomically(std::string_view name, std::string_view bytes, const Directory& staging) const {
    temporary_files::remove_stale(staging);
    const int staging_fd = staging.native_->fd.get();
    const std::string temporary = temporary_files::name_for(name);
    FileStatus failed;
    {
        UniqueFd fd(::openat(staging_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | posix::kEntryOpenFlags, 0666));
        if (!fd) return system_error(errno);
        failed = write_all(fd.get(), bytes);
        if (!failed && ::close(fd.release()) != 0) failed = system_error(errno);
    }
    const std::string target(name);
    if (!failed && ::renameat(staging_fd, temporary.c_str(), native_->fd.get(), target.c_str()) != 0) {
        failed = posix::entry_error(native_->fd.get(), target.c_str(), errno);
    }
    if (failed) ::unlinkat(staging_fd, temporary.c_str(), 0);
    return failed;
}

FileResult<AppendFile> Directory::open_append(std::string_view name) const {
    auto opened = open_regular(native_->fd.get(), std::string(name), O_WRONLY | O_APPEND | O_CREAT);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return AppendFile(std::make_unique<AppendFile::Native>(AppendFile::Native{std::get<UniqueFd>(std::move(opened))}));
}

FileResult<FileLock> Directory::lock(std::string_view name, std::chrono::milliseconds wait) const {
    auto opened = open_regular(native_->fd.get(), std::string(name), O_RDWR | O_CREAT);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    UniqueFd fd = std::get<UniqueFd>(std::move(opened));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Short naps at first: the usual holder lets go within milliseconds.
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return system_error(errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return FileError{FileError::Kind::timed_out,
                             "another process held it for " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s"};
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::milliseconds(20));
    }
    return FileLock(std::make_unique<FileLock::Native>(FileLock::Native{std::move(fd)}));
}

FileStatus redirect_standard_streams_to(const AppendFile& file) {
    std::fflush(nullptr);
    if (::dup2(file.native().fd.get(), STDOUT_FILENO) < 0 || ::dup2(file.native().fd.get(), STDERR_FILENO) < 0)
        return system_error(errno);
    return std::nullopt;
}

}  // namespace platform
