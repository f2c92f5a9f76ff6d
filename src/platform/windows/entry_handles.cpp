// Entries of a held directory reached through its handle: opened with
// NtCreateFile relative to it, deleted and renamed through a handle of their
// own, never by a path that is looked up again.

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/detail/chunked_io.hpp"
#include "platform/detail/temporary_files.hpp"
#include "platform/windows/directory_shared.hpp"
#include "platform/windows/nt_file.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/utf16.hpp"

namespace platform::windows {

namespace {

FileError link_refused() { return {FileError::Kind::link, "it is a link, which is not followed here"}; }

// A bare name names one entry of the directory itself: no separator, no
// stream and no step up or in place.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Opens `name` relative to `root` as `how` says; a directory is asked for as
// one (FILE_DIRECTORY_FILE), so anything else there fails to open.
NTSTATUS open_relative(HANDLE root, const std::wstring& name, const EntryOpen& how, HANDLE* opened) {
    const ULONG options = how.want == Want::directory ? FILE_DIRECTORY_FILE : 0;
    UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                        static_cast<USHORT>(name.size() * sizeof(wchar_t)), const_cast<wchar_t*>(name.c_str())};
    // Case-insensitive, as every Win32 open is: NTFS names in any case are one entry.
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(opened, how.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                        FILE_ATTRIBUTE_NORMAL, how.share, how.disposition,
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                        nullptr, 0);
}

// Why the open entry is not what `want` asks for; nothing when it is.
FileStatus refusal(HANDLE handle, Want want) {
    if (want == Want::regular && GetFileType(handle) != FILE_TYPE_DISK)
        return FileError{FileError::Kind::wrong_kind, "it is a device, not a regular file"};
    const auto attributes = attributes_of(handle);
    if (const auto* error = std::get_if<FileError>(&attributes)) return *error;
    const DWORD found = std::get<DWORD>(attributes);
    if (want == Want::any) return std::nullopt;
    if (found & FILE_ATTRIBUTE_REPARSE_POINT) return link_refused();
    if (want == Want::regular && (found & FILE_ATTRIBUTE_DIRECTORY))
        return FileError{FileError::Kind::wrong_kind, "it is a directory, not a regular file"};
    if (want == Want::directory && !(found & FILE_ATTRIBUTE_DIRECTORY))
        return FileError{FileError::Kind::wrong_kind, "it is a regular file, not a directory"};
    return std::nullopt;
}

// Sets the information `info` of class `kind` on the open entry.
NTSTATUS set_information(HANDLE handle, void* info, ULONG size, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(handle, &io, info, size, kind);
}

// The legacy delete refuses a read-only entry; the POSIX one is told to
// ignore the attribute.
bool clear_readonly(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

FileResult<UniqueHandle> open_entry(HANDLE dir, std::string_view name, const EntryOpen& how) {
    if (!is_plain_name(name))
        return FileError{FileError::Kind::other, "it is not a plain entry name (a separator, ':', '.' or '..')"};
    const std::wstring wide = from_wtf8(name);
    HANDLE raw = nullptr;
    const NTSTATUS status = open_relative(dir, wide, how, &raw);
    UniqueHandle handle(raw);
    if (status == nt::kNotADirectory || status == nt::kFileIsADirectory) {
        // Word why from the entry itself: a link is named as one.
        HANDLE look = nullptr;
        const EntryOpen attributes_only{FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN};
        if (open_relative(dir, wide, attributes_only, &look) == nt::kSuccess) {
            const UniqueHandle entry(look);
            if (auto refused = refusal(entry.get(), how.want)) return *refused;
        }
    }
    if (status != nt::kSuccess) return status_error(status);
    if (auto refused = refusal(handle.get(), how.want)) return *refused;
    return handle;
}

FileResult<UniqueHandle> reopen_directory(HANDLE dir) {
    // An empty name relative to a handle opens that object again: a new file
    // object, with a position of its own.
    HANDLE raw = nullptr;
    const EntryOpen listing{FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN};
    const NTSTATUS status = open_relative(dir, std::wstring(), listing, &raw);
    if (status != nt::kSuccess) return status_error(status);
    return UniqueHandle(raw);
}

FileResult<DWORD> attributes_of(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return system_error(GetLastError());
    return info.FileAttributes;
}

EntryKind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    return EntryKind::regular;
}

FileStatus delete_opened(HANDLE handle, HANDLE park_dir) {
    // POSIX semantics: the name goes at once, even while readers that share
    // delete hold the file. Windows 10 1607 to 1803 know the class but not
    // the read-only flag (invalid parameter); older systems, wine (not
    // implemented, at least to 8.0) and FAT know neither.
    for (ULONG flags : {nt::kDispositionDelete | nt::kDispositionPosixSemantics | nt::kDispositionIgnoreReadonly,
                        nt::kDispositionDelete | nt::kDispositionPosixSemantics}) {
        const NTSTATUS status = set_information(handle, &flags, sizeof flags, nt::kDispositionInformationEx);
        if (status == nt::kSuccess) return std::nullopt;
        if (!nt::lacks_class(status)) return status_error(status);
    }
    // The legacy delete: the entry is marked and goes when its last handle
    // closes; only after that can its directory be removed. Parked first, a
    // held entry leaves its directory empty now (a marked one cannot be
    // renamed); parking is best effort, the delete is what counts.
    if (park_dir) (void)rename_opened(handle, park_dir, temporary_files::name_for("removed"), /*replace=*/false);
    FILE_DISPOSITION_INFO legacy{TRUE};
    NTSTATUS status = set_information(handle, &legacy, sizeof legacy, FileDispositionInformation);
    if (status == nt::kCannotDelete && clear_readonly(handle))
        status = set_information(handle, &legacy, sizeof legacy, FileDispositionInformation);
    if (status != nt::kSuccess) return status_error(status);
    return std::nullopt;
}

NTSTATUS rename_opened(HANDLE handle, HANDLE to_dir, std::string_view name, bool replace) {
    if (!is_plain_name(name)) return nt::kObjectNameInvalid;
    const std::wstring wide = from_wtf8(name);
    const std::size_t bytes = offsetof(nt::RenameInformation, file_name) + wide.size() * sizeof(wchar_t);
    std::vector<ULONGLONG> buffer((bytes + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG) + 1);  // aligned
    auto* info = reinterpret_cast<nt::RenameInformation*>(buffer.data());
    info->root_directory = to_dir;
    info->file_name_length = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<char*>(info) + offsetof(nt::RenameInformation, file_name), wide.data(),
                info->file_name_length);
    const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    if (replace) {
        // POSIX semantics: the target is replaced even while readers that
        // share delete hold it open, which the legacy rename refuses
        // (access denied).
        info->flags = nt::kRenameReplaceIfExists | nt::kRenamePosixSemantics;
        const NTSTATUS status = set_information(handle, info, size, nt::kRenameInformationEx);
        if (!nt::lacks_class(status)) return status;
    }
    // The legacy class reads the same word as the BOOLEAN ReplaceIfExists.
    info->flags = replace ? TRUE : FALSE;
    return set_information(handle, info, size, FileRenameInformation);
}

FileError system_error(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return {FileError::Kind::not_found, error_text(code)};
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return {FileError::Kind::exists, error_text(code)};
    return {FileError::Kind::other, error_text(code)};
}

FileError status_error(NTSTATUS status) {
    const std::string text = error_text(RtlNtStatusToDosError(status));
    switch (status) {
        // Relative to a held directory a bare name is looked up in it alone,
        // so "path not found" means that directory is gone, not a long path.
        // A pending delete is an entry on its way out.
        case nt::kObjectNameNotFound:
        case nt::kObjectPathNotFound:
        case nt::kNoSuchFile:
        case nt::kDeletePending: return {FileError::Kind::not_found, text};
        case nt::kObjectNameCollision: return {FileError::Kind::exists, text};
        default: return {FileError::Kind::other, text};
    }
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

}  // namespace platform::windows
