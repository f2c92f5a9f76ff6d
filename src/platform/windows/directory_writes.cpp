// The writing half of Directory on Windows: atomic replacement, appending,
// locks, and handing a file to the standard streams.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/chunked_io.hpp"
#include "platform/lock_wait.hpp"
#include "platform/temporary_files.hpp"
#include "platform/windows/directory_shared.hpp"

namespace platform {

using windows::handle_of;
using windows::owned;
using windows::UniqueHandle;

namespace {

FileStatus write_all(HANDLE handle, std::string_view bytes) {
    return write_fully(bytes, [handle](const char* data, std::size_t size) -> std::variant<std::size_t, FileError> {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)), &written, nullptr))
            return windows::system_error(GetLastError());
        return static_cast<std::size_t>(written);
    });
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
    const std::wstring temporary = windows::entry_path(staging.path(), temporary_files::name_for(name));
    FileStatus failed;
    {
        UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) return windows::system_error(GetLastError());
        failed = write_all(file.get(), bytes);
    }
    // Replacing moves onto a link at `name` without following it.
    if (!failed && !MoveFileExW(temporary.c_str(), path_of(name).c_str(), MOVEFILE_REPLACE_EXISTING))
        failed = windows::system_error(GetLastError());
    if (failed) DeleteFileW(temporary.c_str());
    return failed;
}

FileResult<AppendFile> Directory::open_append(std::string_view name) const {
    auto opened = windows::open_regular(path_of(name).native(), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return AppendFile(owned(std::get<UniqueHandle>(std::move(opened))));
}

FileResult<FileLock> Directory::lock(std::string_view name, std::chrono::milliseconds wait) const {
    auto opened = windows::open_regular(path_of(name).native(), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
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

FileStatus redirect_standard_streams_to(const AppendFile& file) {
    std::fflush(nullptr);
    HANDLE handle = handle_of(file.handle());
    // The Win32 standard handles reach the processes this one starts; they get
    // a copy of their own, which lives as long as the process. The C runtime's
    // descriptors 1 and 2 are what stdout and stderr write to.
    HANDLE standard = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &standard, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !SetStdHandle(STD_OUTPUT_HANDLE, standard) || !SetStdHandle(STD_ERROR_HANDLE, standard) ||
        !place_at_crt_descriptor(handle, 1) || !place_at_crt_descriptor(handle, 2))
        return windows::system_error(GetLastError());
    return std::nullopt;
}

}  // namespace platform
