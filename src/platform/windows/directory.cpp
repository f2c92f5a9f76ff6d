// Directory on Windows: each entry opened by its full path with
// FILE_FLAG_OPEN_REPARSE_POINT, so a link or junction is opened itself and
// refused, never followed.

#include <windows.h>

#include <string>

#include "platform/chunked_io.hpp"
#include "platform/windows/directory_shared.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/utf16.hpp"

namespace platform {

using windows::handle_of;
using windows::owned;
using windows::UniqueHandle;

namespace {

constexpr int kDeepestTree = 64;

FileError link_error() { return {FileError::Kind::link, "it is a link, which is not followed here"}; }

EntryKind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    return EntryKind::regular;
}

std::int64_t unix_ns(FILETIME time) {
    // FILETIME counts 100 ns steps from 1601; Unix time starts 11644473600 s later.
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

FileResult<UniqueHandle> open_directory_handle(const std::wstring& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    UniqueHandle handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    windows::kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle) return windows::system_error(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return windows::system_error(GetLastError());
    if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return link_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileError{FileError::Kind::wrong_kind, "it is a regular file, not a directory"};
    return handle;
}

FileResult<std::vector<DirEntry>> list_path(const std::filesystem::path& dir) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (dir / L"*").native();
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return windows::system_error(GetLastError());
    std::vector<DirEntry> entries;
    DWORD failure = ERROR_NO_MORE_FILES;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back(DirEntry{windows::to_wtf8(name), kind_of(found.dwFileAttributes)});
    } while (FindNextFileW(search, &found) || (failure = GetLastError()) != ERROR_NO_MORE_FILES);
    FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) return windows::system_error(failure);
    return entries;
}

FileStatus remove_path(const std::wstring& path, int depth) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return windows::system_error(code);
    }
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A link to a directory is a directory entry of its own: removing it
    // removes the link and leaves what it names alone.
    if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (depth >= kDeepestTree)
            return FileError{FileError::Kind::wrong_kind,
                             "it is nested more than " + std::to_string(kDeepestTree) + " levels deep"};
        auto listed = list_path(std::filesystem::path(path));
        if (auto* error = std::get_if<FileError>(&listed)) return *error;
        for (const auto& entry : std::get<std::vector<DirEntry>>(listed))
            if (auto failed = remove_path(windows::entry_path(path, entry.name), depth + 1)) return failed;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) return windows::system_error(GetLastError());
    return std::nullopt;
}

}  // namespace

namespace windows {

std::wstring entry_path(const std::filesystem::path& dir, std::string_view name) {
    return (dir / from_wtf8(name)).native();
}

FileError system_error(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return {FileError::Kind::not_found, error_text(code)};
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return {FileError::Kind::exists, error_text(code)};
    return {FileError::Kind::other, error_text(code)};
}

FileResult<UniqueHandle> open_regular(const std::wstring& path, DWORD access, DWORD disposition) {
    UniqueHandle handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return system_error(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK)
        return FileError{FileError::Kind::wrong_kind, "it is a device, not a regular file"};
    if (!GetFileInformationByHandle(handle.get(), &info)) return system_error(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return link_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileError{FileError::Kind::wrong_kind, "it is a directory, not a regular file"};
    return handle;
}

FileResult<std::string> read_opened(HANDLE handle, std::uint64_t max_bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) return system_error(GetLastError());
    return read_to_end(static_cast<std::uint64_t>(size.QuadPart), max_bytes,
                       [handle](char* buffer, std::size_t capacity) -> std::variant<std::size_t, FileError> {
                           DWORD count = 0;
                           if (!ReadFile(handle, buffer, static_cast<DWORD>(capacity), &count, nullptr))
                               return system_error(GetLastError());
                           return static_cast<std::size_t>(count);
                       });
}

}  // namespace windows

void OwnedHandle::close() {
    if (native_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = kNone;
}

FileResult<Directory> Directory::open(const std::filesystem::path& path) {
    auto handle = open_directory_handle(path.native(), /*follow=*/true);
    if (auto* error = std::get_if<FileError>(&handle)) return *error;
    return Directory(owned(std::get<UniqueHandle>(std::move(handle))), path);
}

FileResult<Directory> Directory::create(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return FileError{FileError::Kind::other, error.message()};
    return open(path);
}

std::filesystem::path Directory::path_of(std::string_view name) const { return path_ / windows::from_wtf8(name); }

FileResult<Directory> Directory::open_dir(std::string_view name) const {
    const std::filesystem::path path = path_of(name);
    auto handle = open_directory_handle(path.native(), /*follow=*/false);
    if (auto* error = std::get_if<FileError>(&handle)) return *error;
    return Directory(owned(std::get<UniqueHandle>(std::move(handle))), path);
}

FileResult<Directory> Directory::make_dir(std::string_view name) const {
    if (!CreateDirectoryW(path_of(name).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return windows::system_error(GetLastError());
    return open_dir(name);
}

FileResult<std::vector<DirEntry>> Directory::list() const { return list_path(path_); }

FileResult<EntryInfo> Directory::info(std::string_view name) const {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Reports on a link itself, not on what it names.
    if (!GetFileAttributesExW(path_of(name).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryInfo{};
        return windows::system_error(code);
    }
    return EntryInfo{kind_of(data.dwFileAttributes),
                     (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     unix_ns(data.ftLastWriteTime)};
}

FileResult<EntryInfo> Directory::status() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_of(handle_), &info)) return windows::system_error(GetLastError());
    return EntryInfo{kind_of(info.dwFileAttributes), 0, unix_ns(info.ftLastWriteTime)};
}

FileResult<std::string> Directory::read(std::string_view name, std::uint64_t max_bytes) const {
    auto opened = windows::open_regular(path_of(name).native(), GENERIC_READ, OPEN_EXISTING);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return windows::read_opened(std::get<UniqueHandle>(opened).get(), max_bytes);
}

FileStatus Directory::create_file(std::string_view name) const {
    auto opened = windows::open_regular(path_of(name).native(), GENERIC_READ, OPEN_ALWAYS);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return std::nullopt;
}

FileStatus Directory::create_new(std::string_view name) const {
    auto opened = windows::open_regular(path_of(name).native(), GENERIC_WRITE, CREATE_NEW);
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return std::nullopt;
}

FileStatus Directory::remove_file(std::string_view name) const {
    const auto found = info(name);
    if (auto* error = std::get_if<FileError>(&found)) return *error;
    const EntryInfo& entry = std::get<EntryInfo>(found);
    if (entry.kind == EntryKind::missing) return std::nullopt;
    if (entry.kind == EntryKind::directory) return FileError{FileError::Kind::wrong_kind, "it is a directory"};
    return remove_path(path_of(name).native(), 0);
}

FileStatus Directory::remove_tree(std::string_view name) const { return remove_path(path_of(name).native(), 0); }

FileStatus Directory::move(std::string_view name, const Directory& to, std::string_view new_name) const {
    // Without MOVEFILE_REPLACE_EXISTING a taken name is an error, and a link
    // at `name` is moved itself.
    if (!MoveFileExW(path_of(name).c_str(), to.path_of(new_name).c_str(), 0))
        return windows::system_error(GetLastError());
    return std::nullopt;
}

FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Links are followed here: the user names this file.
    UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_READ, windows::kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return windows::system_error(GetLastError());
    if (GetFileType(handle.get()) != FILE_TYPE_DISK)
        return FileError{FileError::Kind::wrong_kind, "it is a device, not a regular file"};
    return windows::read_opened(handle.get(), max_bytes);
}

std::filesystem::path null_device_path() { return L"NUL"; }

}  // namespace platform
