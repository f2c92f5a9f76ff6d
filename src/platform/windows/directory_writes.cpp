// The writing half of Directory on Windows: atomic replacement, appending,
// locks, and handing a file to the standard streams.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/detail/chunked_io.hpp"
#include "platform/detail/lock_wait.hpp"
#include "platform/detail/temporary_files.hpp"
#include "platform/windows/directory_shared.hpp"
#include "platform/windows/nt_native.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

using windows::handle_of;
using windows::owned;
using windows::UniqueHandle;
namespace nt = windows::nt;

namespace {

FileStatus write_all(HANDLE handle, std::string_view bytes) {
    return write_fully(bytes, [handle](const char* data, std::size_t size) -> std::variant<std::size_t, FileError> {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)), &written, nullptr))
            return windows::system_error(GetLastError());
        return static_cast<std::size_t>(written);
    });
}

// One try of replace_with. The legacy rename says "access denied" while the
// target is open or read-only, the POSIX one "sharing violation" for a holder
// that does not share delete; either also stands for a directory at the
// name, which no wait changes. A read-only target is made writable
// (`made_writable`) and the rename tried again at once.
std::variant<bool, FileError> try_replace(HANDLE file, HANDLE dir, std::string_view name, nt::Status& last,
                                          bool& made_writable) {
    last = windows::rename_opened(file, dir, name, /*replace=*/true);
    if (last == nt::kSuccess) return true;
    if (last != nt::kAccessDenied && last != nt::kSharingViolation) return windows::status_error(last);
    auto target = windows::open_entry(dir, name, {FILE_WRITE_ATTRIBUTES, windows::kShareAll, nt::kOpen});
    const auto* opened = std::get_if<UniqueHandle>(&target);
    if (!opened) return false;
    const auto attributes = windows::attributes_of(opened->get());
    if (const auto* found = std::get_if<windows::Attributes>(&attributes);
        found && windows::kind_of(*found) == EntryKind::directory)
        return FileError{FileError::Kind::wrong_kind, "it is a directory"};
    if (!windows::clear_readonly(opened->get())) return false;
    made_writable = true;
    last = windows::rename_opened(file, dir, name, /*replace=*/true);
    return last == nt::kSuccess;
}

// Renames the written temporary open at `file` onto `name` in `dir`,
// replacing what is there, read-only or not; a holder of the target that
// keeps the rename out is waited for, at most kHolderWait. A failed replace
// leaves the old record as it was.
FileStatus replace_with(HANDLE file, HANDLE dir, std::string_view name) {
    nt::Status last = nt::kSuccess;
    bool made_writable = false;
    const auto waited = wait_for_lock(
        std::chrono::duration_cast<std::chrono::milliseconds>(windows::kHolderWait),
        [&]() -> std::variant<bool, FileError> { return try_replace(file, dir, name, last, made_writable); });
    if (!waited) return waited;
    if (made_writable) {
        auto target = windows::open_entry(dir, name, {FILE_WRITE_ATTRIBUTES, windows::kShareAll, nt::kOpen});
        if (const auto* opened = std::get_if<UniqueHandle>(&target)) windows::restore_readonly(opened->get());
    }
    if (waited->kind != FileError::Kind::timed_out) return waited;
    return FileError{FileError::Kind::other, windows::status_error(last).reason + ", still after " +
                                                 std::to_string(windows::kHolderWait.count()) +
                                                 " s: another process holds it open"};
}

// A copy of `handle` as a C runtime descriptor placed at `target`.
bool place_at_crt_descriptor(HANDLE handle, int target) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(copy);
        return false;
    }
    const bool placed = _dup2(fd, target) == 0;
    _close(fd);
    return placed;
}

}  // namespace

FileStatus AppendFile::write(std::string_view bytes) const { return write_all(handle_of(handle_), bytes); }

FileStatus Directory::write_atomically(std::string_view name, std::string_view bytes, const Directory& staging) const {
    temporary_files::remove_stale(staging);
    const std::string temporary = temporary_files::name_for(name);
    // DELETE so that it is renamed, or removed after a failure, through this
    // same handle, which stays open on the record for a moment after the
    // rename: shared for reading, so a reader then opens it, and for
    // deleting, so the next writer can replace it. Nobody else writes it.
    auto created = windows::open_entry(
        handle_of(staging.handle_), temporary,
        {GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nt::kCreate, windows::Want::regular});
    if (auto* error = std::get_if<FileError>(&created)) return *error;
    const UniqueHandle file = std::get<UniqueHandle>(std::move(created));
    FileStatus failed = write_all(file.get(), bytes);
    // On the disk before it takes the old record's place: after a crash the
    // name holds the old record or the whole new one, never an empty file.
    if (!failed && !FlushFileBuffers(file.get())) failed = windows::system_error(GetLastError());
    if (!failed) failed = replace_with(file.get(), handle_of(handle_), name);
    if (failed) (void)windows::delete_opened(file.get());
    return failed;
}

FileStatus Directory::sync() const {
    // A flush is refused (access denied) on a handle with neither write nor
    // append access (NtFlushBuffersFile); on a directory those are
    // FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY. The held handle may only list
    // and traverse, so the directory is opened again with FILE_ADD_FILE,
    // which its owner has and which, asking to write, waits like any step
    // for a holder that shares no writing.
    auto writable = windows::reopen_directory(handle_of(handle_), FILE_ADD_FILE);
    if (auto* error = std::get_if<FileError>(&writable)) return *error;
    if (FlushFileBuffers(std::get<UniqueHandle>(writable).get())) return std::nullopt;
    const DWORD code = GetLastError();
    // A file system that cannot flush a folder (a network share, say, which
    // answers "not supported") keeps nothing there to flush, as POSIX's
    // EINVAL says.
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER)
        return std::nullopt;
    return windows::system_error(code);
}

FileResult<AppendFile> Directory::open_append(std::string_view name) const {
    auto opened = windows::open_entry(handle_of(handle_), name,
                                      {FILE_APPEND_DATA, windows::kShareAll, nt::kOpenIf, windows::Want::regular});
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return AppendFile(owned(std::get<UniqueHandle>(std::move(opened))));
}

FileResult<FileLock> Directory::lock(std::string_view name, std::chrono::milliseconds wait) const {
    auto opened =
        windows::open_entry(handle_of(handle_), name,
                            {GENERIC_READ | GENERIC_WRITE, windows::kShareAll, nt::kOpenIf, windows::Want::regular});
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    UniqueHandle handle = std::get<UniqueHandle>(std::move(opened));
    const auto waited = wait_for_lock(wait, [&handle]() -> std::variant<bool, FileError> {
        OVERLAPPED at_start{};
        if (LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start))
            return true;
        if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
        return windows::system_error(GetLastError());
    });
    if (waited) return *waited;
    return FileLock(owned(std::move(handle)));
}

FileResult<std::string> FileLock::read_note() const {
    // Through the handle that holds the lock, which may read what it locked.
    char buffer[kMostNoteBytes];
    OVERLAPPED at_start{};
    DWORD count = 0;
    if (!ReadFile(handle_of(handle_), buffer, sizeof buffer, &count, &at_start) && GetLastError() != ERROR_HANDLE_EOF)
        return windows::system_error(GetLastError());
    return std::string(buffer, count);
}

FileStatus FileLock::write_note(std::string_view note) const {
    if (note.size() > kMostNoteBytes) return FileError{FileError::Kind::too_large, "the note is too long"};
    const HANDLE file = handle_of(handle_);
    OVERLAPPED at_start{};
    DWORD written = 0;
    if (!WriteFile(file, note.data(), static_cast<DWORD>(note.size()), &written, &at_start) || written != note.size())
        return windows::system_error(GetLastError());
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(note.size());
    if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) || !FlushFileBuffers(file))
        return windows::system_error(GetLastError());
    return std::nullopt;
}

namespace {

// How long a line waits for another writer of ours to finish its line in the
// same output file; past that it is written without the lock.
constexpr auto kOutputLockWait = std::chrono::seconds(5);

// A lock every copy of this program takes while one of its lines goes to an
// output file, so that two listeners appending to one log never have a line
// of one land where the other's failure is being undone. It covers one byte
// far past any file's end: a lock on Windows keeps every other handle out of
// the bytes it covers, and this one keeps out only our own lines, never
// another program's writes.
class OutputLineLock {
public:
    explicit OutputLineLock(HANDLE out) : out_(out) {
        const auto waited =
            wait_for_lock(std::chrono::duration_cast<std::chrono::milliseconds>(kOutputLockWait),
                          [this]() -> std::variant<bool, FileError> {
                              OVERLAPPED at = place();
                              if (LockFileEx(out_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
                                  return held_ = true;
                              if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING)
                                  return false;
                              return windows::system_error(GetLastError());
                          });
        (void)waited;
    }
    ~OutputLineLock() {
        OVERLAPPED at = place();
        if (held_) (void)UnlockFileEx(out_, 0, 1, 0, &at);
    }
    OutputLineLock(const OutputLineLock&) = delete;
    OutputLineLock& operator=(const OutputLineLock&) = delete;

private:
    static OVERLAPPED place() {
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFF0;
        at.OffsetHigh = 0x7FFFFFFF;
        return at;
    }

    HANDLE out_;
    bool held_ = false;
};

}  // namespace

FileStatus write_whole_to_standard_output(std::string_view bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) != FILE_TYPE_DISK) {
        // A pipe or a console cannot take bytes back: a line end makes the
        // torn part a line of its own.
        const FileStatus failed = write_all(out, bytes);
        DWORD written = 0;
        if (failed) (void)WriteFile(out, "\n", 1, &written, nullptr);
        return failed;
    }
    const OutputLineLock lock(out);
    // Read under the lock: no line of ours lands between here and the write.
    LARGE_INTEGER line_start{};
    const bool sized = GetFileSizeEx(out, &line_start);
    std::size_t count = 0;
    const FileStatus failed =
        write_fully(bytes, [out, &count](const char* data, std::size_t size) -> std::variant<std::size_t, FileError> {
            DWORD written = 0;
            const BOOL wrote =
                WriteFile(out, data, static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)), &written, nullptr);
            count += written;
            if (!wrote) return windows::system_error(GetLastError());
            return static_cast<std::size_t>(written);
        });
    if (!failed || count == 0) return failed;
    // Only this line's own bytes are cut off, and only when nothing follows
    // them (no other program's write): the next line starts clean. Cutting
    // back needs FILE_WRITE_DATA, which a handle opened only to append
    // (FILE_APPEND_DATA) lacks; then the torn part is ended instead.
    LARGE_INTEGER now{};
    FILE_END_OF_FILE_INFO end{line_start};
    if (sized && GetFileSizeEx(out, &now) && now.QuadPart == line_start.QuadPart + static_cast<LONGLONG>(count) &&
        SetFileInformationByHandle(out, FileEndOfFileInfo, &end, sizeof end)) {
        (void)SetFilePointerEx(out, line_start, nullptr, FILE_BEGIN);
        return failed;
    }
    DWORD written = 0;
    (void)WriteFile(out, "\n", 1, &written, nullptr);
    return failed;
}

FileStatus sync_standard_output() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) != FILE_TYPE_DISK) return std::nullopt;
    // A handle that may only append lacks the GENERIC_WRITE a flush needs.
    if (!FlushFileBuffers(out) && GetLastError() != ERROR_ACCESS_DENIED) return windows::system_error(GetLastError());
    return std::nullopt;
}

FileStatus redirect_standard_streams_to(const AppendFile& file) {
    std::fflush(nullptr);
    HANDLE handle = handle_of(file.handle());
    // The Win32 standard handles reach the processes this one starts; they get
    // a copy of their own, which lives as long as the process. The C runtime's
    // descriptors 1 and 2 are what stdout and stderr write to.
    HANDLE standard = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &standard, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        !SetStdHandle(STD_OUTPUT_HANDLE, standard) || !SetStdHandle(STD_ERROR_HANDLE, standard) ||
        !place_at_crt_descriptor(handle, 1) || !place_at_crt_descriptor(handle, 2))
        return windows::system_error(GetLastError());
    return std::nullopt;
}

}  // namespace platform
