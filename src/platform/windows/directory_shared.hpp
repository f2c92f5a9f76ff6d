#pragma once

// What the Windows side of directory.hpp shares between its files: handles,
// paths of entries, and the wording of its errors.

#include <windows.h>

#include <filesystem>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform::windows {

// Every share mode: the program's files are read, renamed and removed while
// other processes hold them open.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handle_of(const OwnedHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }
inline OwnedHandle owned(UniqueHandle&& handle) {
    HANDLE raw = handle.release();
    return raw ? OwnedHandle(reinterpret_cast<OwnedHandle::Native>(raw)) : OwnedHandle();
}

// The wide path of the entry `name` (WTF-8) of the directory at `dir`.
std::wstring entry_path(const std::filesystem::path& dir, std::string_view name);

// The error for a failed Win32 call with `code`.
FileError system_error(DWORD code);

// Opens the entry at `path` itself (a reparse point is opened, not followed)
// with `access` and `disposition`, and makes sure it is a regular file on disk.
FileResult<UniqueHandle> open_regular(const std::wstring& path, DWORD access, DWORD disposition);

// Reads the regular file open at `handle` to its end, refusing one larger
// than `max_bytes` without reading it.
FileResult<std::string> read_opened(HANDLE handle, std::uint64_t max_bytes);

}  // namespace platform::windows
