// Directory on POSIX: every step an *at() call on the opened directory, with
// O_NOFOLLOW on the last component.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/detail/chunked_io.hpp"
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

// A tree deeper than this is not one the program made; removing it is refused
// rather than holding a descriptor per level.
constexpr int kDeepestTree = 64;

std::string describe(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISREG(mode)) return "a regular file";
    return "a special file";
}

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::regular;
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::link;
    return EntryKind::other;
}

EntryKind kind_of_dirent(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::regular;
        case DT_DIR: return EntryKind::directory;
        case DT_LNK: return EntryKind::link;
        case DT_UNKNOWN: return EntryKind::missing;  // ask the entry itself
        default: return EntryKind::other;
    }
}

EntryInfo info_of(const struct stat& st) {
    return EntryInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Refuses anything but a directory at `name`, which openat already did; this
// only words why.
FileError not_a_directory(int dir_fd, const char* name, int error_number) {
    struct stat st{};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        if (S_ISLNK(st.st_mode)) return {FileError::Kind::link, "it is a link, which is not followed here"};
        return {FileError::Kind::wrong_kind, "it is " + describe(st.st_mode) + ", not a directory"};
    }
    return system_error(error_number);
}

FileResult<Directory> open_dir_at(int dir_fd, std::filesystem::path path, const char* name, bool follow) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int fd = ::openat(dir_fd, name, flags);
    if (fd < 0) return not_a_directory(dir_fd, name, errno);
    return Directory(OwnedHandle(fd), std::move(path));
}

FileStatus remove_contents(int dir_fd, int depth);

// Removes the entry `name` of `dir_fd`, a directory with all it holds.
FileStatus remove_entry(int dir_fd, const char* name, int depth) {
    struct stat st{};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return system_error(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return system_error(errno);
        return std::nullopt;
    }
    if (depth >= kDeepestTree)
        return FileError{FileError::Kind::wrong_kind,
                         "it is nested more than " + std::to_string(kDeepestTree) + " levels deep"};
    UniqueFd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return not_a_directory(dir_fd, name, errno);
    if (auto failed = remove_contents(sub.get(), depth + 1)) return failed;
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return system_error(errno);
    return std::nullopt;
}

FileResult<std::vector<DirEntry>> list_fd(int dir_fd) {
    // A description of its own, so this listing's position is nobody else's.
    UniqueFd own(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) return system_error(errno);
    DIR* stream = ::fdopendir(own.get());
    if (!stream) return system_error(errno);
    own.release();
    std::vector<DirEntry> entries;
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            failure = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = kind_of_dirent(entry->d_type);
        if (kind == EntryKind::missing) {
            struct stat st{};
            if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            kind = kind_of(st.st_mode);
        }
        entries.push_back(DirEntry{std::string(name), kind});
    }
    ::closedir(stream);
    if (failure != 0) return system_error(failure);
    return entries;
}

FileStatus remove_contents(int dir_fd, int depth) {
    auto listed = list_fd(dir_fd);
    if (auto* error = std::get_if<FileError>(&listed)) return *error;
    for (const auto& entry : std::get<std::vector<DirEntry>>(listed))
        if (auto failed = remove_entry(dir_fd, entry.name.c_str(), depth)) return failed;
    return std::nullopt;
}

}  // namespace

namespace posix {

FileError system_error(int error_number) {
    if (error_number == ENOENT) return {FileError::Kind::not_found, std::strerror(error_number)};
    if (error_number == EEXIST) return {FileError::Kind::exists, std::strerror(error_number)};
    return {FileError::Kind::other, std::strerror(error_number)};
}

FileError not_regular(mode_t mode) {
    if (S_ISLNK(mode)) return {FileError::Kind::link, "it is a link, which is not followed here"};
    return {FileError::Kind::wrong_kind, "it is " + describe(mode) + ", not a regular file"};
}

FileError entry_error(int dir_fd, const char* name, int error_number) {
    // ELOOP: a link under O_NOFOLLOW. ENXIO: a FIFO without a reader opened
    // for writing, or a socket. Both say more when the entry itself is named.
    if (error_number == ELOOP || error_number == ENXIO || error_number == EISDIR || error_number == ENOTDIR) {
        struct stat st{};
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            return not_regular(st.st_mode);
    }
    return system_error(error_number);
}

FileResult<std::string> read_opened(int fd, std::uint64_t max_bytes) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    return read_to_end(static_cast<std::uint64_t>(st.st_size), max_bytes,
                       [fd](char* buffer, std::size_t capacity) -> std::variant<std::size_t, FileError> {
                           for (;;) {
                               const ssize_t count = ::read(fd, buffer, capacity);
                               if (count >= 0) return static_cast<std::size_t>(count);
                               if (errno != EINTR) return system_error(errno);
                           }
                       });
}

}  // namespace posix

void OwnedHandle::close() {
    if (native_ != kNone) ::close(static_cast<int>(native_));
    native_ = kNone;
}

FileResult<Directory> Directory::open(const std::filesystem::path& path) {
    return open_dir_at(AT_FDCWD, path, path.c_str(), /*follow=*/true);
}

FileResult<Directory> Directory::create(const std::filesystem::path& path) {
    auto opened = open(path);
    const auto* error = std::get_if<FileError>(&opened);
    if (!error || error->kind != FileError::Kind::not_found) return opened;
    // The missing part is made below the nearest parent that exists, each
    // level its owner's alone, as every folder the program makes.
    // "a/b/" names the folder "a/b".
    const std::filesystem::path folder = path.has_filename() ? path : path.parent_path();
    const std::filesystem::path parent = folder.parent_path();
    if (parent.empty() || parent == folder || !folder.has_filename()) return opened;
    auto above = create(parent);
    if (const auto* not_made = std::get_if<FileError>(&above)) return *not_made;
    const Directory& dir = std::get<Directory>(above);
    const std::string name = folder.filename().native();
    if (posix::mkdir_private(fd_of(dir.handle_), name.c_str()) != 0 && errno != EEXIST) return system_error(errno);
    return open(path);
}

std::filesystem::path Directory::path_of(std::string_view name) const { return path_ / name; }

FileResult<Directory> Directory::open_dir(std::string_view name) const {
    const std::string text(name);
    return open_dir_at(fd_of(handle_), path_of(name), text.c_str(), /*follow=*/false);
}

FileResult<Directory> Directory::make_dir(std::string_view name) const {
    const std::string text(name);
    if (posix::mkdir_private(fd_of(handle_), text.c_str()) != 0 && errno != EEXIST) return system_error(errno);
    return open_dir(name);
}

FileResult<std::vector<DirEntry>> Directory::list() const { return list_fd(fd_of(handle_)); }

FileResult<EntryInfo> Directory::info(std::string_view name) const {
    const std::string text(name);
    struct stat st{};
    if (::fstatat(fd_of(handle_), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryInfo{};
        return system_error(errno);
    }
    return info_of(st);
}

FileResult<EntryInfo> Directory::status() const {
    struct stat st{};
    if (::fstat(fd_of(handle_), &st) != 0) return system_error(errno);
    return info_of(st);
}

FileResult<std::string> Directory::read(std::string_view name, std::uint64_t max_bytes) const {
    const std::string text(name);
    const UniqueFd fd(::openat(fd_of(handle_), text.c_str(), O_RDONLY | posix::kEntryOpenFlags));
    if (!fd) return posix::entry_error(fd_of(handle_), text.c_str(), errno);
    return posix::read_opened(fd.get(), max_bytes);
}

FileResult<std::string> Directory::read_head(std::string_view name, std::size_t bytes) const {
    const std::string text(name);
    const UniqueFd fd(::openat(fd_of(handle_), text.c_str(), O_RDONLY | posix::kEntryOpenFlags));
    if (!fd) return posix::entry_error(fd_of(handle_), text.c_str(), errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return posix::not_regular(st.st_mode);
    // As much as the file holds, so a short file takes one read.
    const std::size_t wanted = std::min<std::size_t>(bytes, static_cast<std::size_t>(st.st_size));
    std::string head(wanted, '\0');
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t count = ::read(fd.get(), head.data() + got, wanted - got);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return system_error(errno);
        if (count == 0) break;
        got += static_cast<std::size_t>(count);
    }
    head.resize(got);
    return head;
}

FileStatus Directory::create_file(std::string_view name) const {
    const std::string text(name);
    // Read-only: creating needs no more, and it neither waits on nor fails for a FIFO.
    const UniqueFd fd(posix::open_private(fd_of(handle_), text.c_str(), O_RDONLY | O_CREAT | posix::kEntryOpenFlags));
    if (!fd) return posix::entry_error(fd_of(handle_), text.c_str(), errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (!S_ISREG(st.st_mode)) return posix::not_regular(st.st_mode);
    return std::nullopt;
}

FileStatus Directory::create_new(std::string_view name) const {
    const std::string text(name);
    const UniqueFd fd(
        posix::open_private(fd_of(handle_), text.c_str(), O_WRONLY | O_CREAT | O_EXCL | posix::kEntryOpenFlags));
    if (!fd) return posix::entry_error(fd_of(handle_), text.c_str(), errno);
    return std::nullopt;
}

FileStatus Directory::remove_file(std::string_view name) const {
    const std::string text(name);
    struct stat st{};
    if (::fstatat(fd_of(handle_), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FileStatus() : FileStatus(system_error(errno));
    if (S_ISDIR(st.st_mode)) return FileError{FileError::Kind::wrong_kind, "it is a directory"};
    if (::unlinkat(fd_of(handle_), text.c_str(), 0) != 0 && errno != ENOENT) return system_error(errno);
    return std::nullopt;
}

FileStatus Directory::remove_files(const std::vector<std::string>& names) const {
    // Nothing here can keep an unlink out, so one by one is all or none but
    // for a failing disk.
    for (const auto& name : names)
        if (auto failed = remove_file(name)) return FileError{failed->kind, name + ": " + failed->reason};
    return std::nullopt;
}

FileResult<EntryHold> Directory::hold_entries(const std::vector<std::string>&) const { return EntryHold(); }

FileStatus Directory::remove_tree(std::string_view name) const {
    const std::string text(name);
    return remove_entry(fd_of(handle_), text.c_str(), 0);
}

FileStatus Directory::move(std::string_view name, const Directory& to, std::string_view new_name) const {
    const std::string from_text(name);
    const std::string to_text(new_name);
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd_of(handle_), from_text.c_str(), fd_of(to.handle_), to_text.c_str(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    // File systems without the flag say EINVAL; fall back to looking first.
    if (errno != EINVAL && errno != ENOSYS) return system_error(errno);
#endif
    // A link never replaces either: for a file it is the same one step.
    if (::linkat(fd_of(handle_), from_text.c_str(), fd_of(to.handle_), to_text.c_str(), 0) == 0) {
        (void)::unlinkat(fd_of(handle_), from_text.c_str(), 0);
        return std::nullopt;
    }
    if (errno == EEXIST) return system_error(errno);
    // A directory cannot be linked: looking first is the best there is.
    struct stat st{};
    if (::fstatat(fd_of(to.handle_), to_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return system_error(EEXIST);
    if (::renameat(fd_of(handle_), from_text.c_str(), fd_of(to.handle_), to_text.c_str()) != 0)
        return system_error(errno);
    return std::nullopt;
}

FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return system_error(errno);
    return posix::read_opened(fd.get(), max_bytes);
}

std::filesystem::path null_device_path() { return "/dev/null"; }

}  // namespace platform
