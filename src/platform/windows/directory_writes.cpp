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

FileStatus write_whole_to_standard_output(std::string_view bytes) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    LARGE_INTEGER line_start{};
    const bool on_disk = GetFileType(out) == FILE_TYPE_DISK && GetFileSizeEx(out, &line_start);
    const FileStatus failed = write_all(out, bytes);
    if (!failed) return failed;
    // Cutting back needs FILE_WRITE_DATA, which a handle opened only to
    // append (FILE_APPEND_DATA) lacks; then the torn part is ended instead.
    FILE_END_OF_FILE_INFO end{line_start};
    if (on_disk && SetFileInformationByHandle(out, FileEndOfFileInfo, &end, sizeof end)) {
        (void)SetFilePointerEx(out, line_start, nullptr, FILE_BEGIN);
    } else {
        DWORD written = 0;
        (void)WriteFile(out, "\n", 1, &written, nullptr);
    }
    return failed;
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
