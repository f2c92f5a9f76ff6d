// Entries of a held directory reached through its handle: opened with
// NtCreateFile relative to it, deleted and renamed through a handle of their
// own, never by a path that is looked up again.

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/detail/chunked_io.hpp"
#include "platform/detail/lock_wait.hpp"
#include "platform/detail/temporary_files.hpp"
#include "platform/windows/directory_shared.hpp"
#include "platform/windows/entry_name.hpp"
#include "platform/windows/nt_native.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/wtf8.hpp"

namespace platform::windows {

// What only the two halves share (platform/detail).
using namespace platform::detail;

namespace {

FileError link_refused() { return {FileError::Kind::link, "it is a link, which is not followed here"}; }

// Opens `name` relative to `root` as `how` says, once; a directory is asked
// for as one (FILE_DIRECTORY_FILE), so anything else there fails to open.
// With `as_reparse_point` a reparse point there is opened itself.
nt::Status open_relative(HANDLE root, const std::wstring& name, const EntryOpen& how, HANDLE* opened,
                         bool as_reparse_point = true) {
    const ULONG options = (how.want == Want::directory ? nt::kDirectoryFile : 0) |
                          (as_reparse_point ? nt::kOpenReparsePoint : 0) | nt::kSynchronousIoNonalert |
                          nt::kOpenForBackupIntent;
    // The caller has checked the length, so it fits the 16-bit count.
    const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    nt::UnicodeString text{bytes, bytes, const_cast<wchar_t*>(name.c_str())};
    // Case-insensitive, as every Win32 open is: NTFS names in any case are one entry.
    nt::ObjectAttributes attributes{sizeof(nt::ObjectAttributes), root,    &text,
                                    nt::kObjCaseInsensitive,      nullptr, nullptr};
    nt::IoStatusBlock io{};
    return nt::NtCreateFile(opened, how.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                            FILE_ATTRIBUTE_NORMAL, how.share, how.disposition, options, nullptr, 0);
}

// The same, retried while another process holds the entry in a way that
// keeps this open out, for at most kHolderWait.
nt::Status open_waiting(HANDLE root, const std::wstring& name, const EntryOpen& how, HANDLE* opened,
                        bool as_reparse_point = true) {
    nt::Status status = nt::kSuccess;
    (void)wait_for_lock(std::chrono::duration_cast<std::chrono::milliseconds>(kHolderWait),
                        [&]() -> std::variant<bool, FileError> {
                            status = open_relative(root, name, how, opened, as_reparse_point);
                            return status != nt::kSharingViolation;
                        });
    return status;
}

// Why the open entry is not what `want` asks for; nothing when it is. Any
// kind is refused nothing, and its attributes are not read here: the callers
// that open any kind (the delete paths, info) read them once themselves.
FileStatus refusal(HANDLE handle, Want want) {
    if (want == Want::any) return std::nullopt;
    if (want == Want::regular && GetFileType(handle) != FILE_TYPE_DISK)
        return FileError{FileError::Kind::wrong_kind, "it is a device, not a regular file"};
    const auto attributes = attributes_of(handle);
    if (const auto* error = std::get_if<FileError>(&attributes)) return *error;
    const EntryKind kind = kind_of(std::get<Attributes>(attributes));
    if (kind == EntryKind::link) return link_refused();
    if (want == Want::regular && kind == EntryKind::directory)
        return FileError{FileError::Kind::wrong_kind, "it is a directory, not a regular file"};
    if (want == Want::directory && kind != EntryKind::directory)
        return FileError{FileError::Kind::wrong_kind, "it is a regular file, not a directory"};
    return std::nullopt;
}

// Which file the open handle is: its volume and its number there.
std::optional<std::pair<DWORD, ULONGLONG>> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber,
                     (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A regular file that is a reparse point of no name-surrogate kind (a
// deduplicated file, a cloud placeholder) gives its bytes only through its
// file system filter, which a handle opened as the reparse point passes by.
// It is opened again the ordinary way, and kept only when that is still the
// same file: had the name been given to a link in between, the second open
// would have followed it.
FileResult<UniqueHandle> reopened_through_filter(HANDLE root, const std::wstring& name, const EntryOpen& how,
                                                 UniqueHandle first) {
    const auto before = identity_of(first.get());
    if (!before) return system_error(GetLastError());
    first.reset();
    EntryOpen existing = how;
    existing.disposition = nt::kOpen;
    HANDLE raw = nullptr;
    const nt::Status status = open_waiting(root, name, existing, &raw, /*as_reparse_point=*/false);
    UniqueHandle handle(raw);
    if (status != nt::kSuccess) return status_error(status);
    if (identity_of(handle.get()) != before)
        return FileError{FileError::Kind::link, "it was replaced by another entry while it was opened"};
    return handle;
}

// Sets the information `info` of class `kind` on the open entry.
nt::Status set_information(HANDLE handle, void* info, ULONG size, nt::FileInformationClass kind) {
    nt::IoStatusBlock io{};
    return nt::NtSetInformationFile(handle, &io, info, size, kind);
}

// Sets the attribute flags of the open entry.
bool set_attribute_flags(HANDLE handle, DWORD flags) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
    basic.FileAttributes = flags == 0 ? FILE_ATTRIBUTE_NORMAL : flags;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

// The legacy delete, with a read-only entry made writable first and made
// read-only again when the delete is refused all the same.
nt::Status legacy_delete(HANDLE handle) {
    nt::DispositionInformation legacy{TRUE};
    nt::Status status = set_information(handle, &legacy, sizeof legacy, nt::FileInformationClass::disposition);
    if (status != nt::kCannotDelete || !clear_readonly(handle)) return status;
    status = set_information(handle, &legacy, sizeof legacy, nt::FileInformationClass::disposition);
    if (status != nt::kSuccess) restore_readonly(handle);
    return status;
}

}  // namespace

FileResult<UniqueHandle> open_entry(HANDLE dir, std::string_view name, const EntryOpen& how) {
    auto checked = entry_name(name);
    if (auto* refused = std::get_if<FileError>(&checked)) return *refused;
    const std::wstring& wide = std::get<std::wstring>(checked);
    HANDLE raw = nullptr;
    const nt::Status status = open_waiting(dir, wide, how, &raw);
    UniqueHandle handle(raw);
    if (status == nt::kNotADirectory || status == nt::kFileIsADirectory) {
        // Word why from the entry itself: a link is named as one.
        HANDLE look = nullptr;
        const EntryOpen attributes_only{FILE_READ_ATTRIBUTES, kShareAll, nt::kOpen};
        if (open_relative(dir, wide, attributes_only, &look) == nt::kSuccess) {
            const UniqueHandle entry(look);
            if (auto refused = refusal(entry.get(), how.want)) return *refused;
        }
    }
    if (status == nt::kSharingViolation)
        return FileError{FileError::Kind::other, status_error(status).reason + ", still after " +
                                                     std::to_string(kHolderWait.count()) +
                                                     " s: another process holds it open without sharing it"};
    if (status != nt::kSuccess) return status_error(status);
    if (auto refused = refusal(handle.get(), how.want)) return *refused;
    if (how.want == Want::regular) {
        const auto attributes = attributes_of(handle.get());
        if (const auto* found = std::get_if<Attributes>(&attributes);
            found && (found->flags & FILE_ATTRIBUTE_REPARSE_POINT))
            return reopened_through_filter(dir, wide, how, std::move(handle));
    }
    return handle;
}

FileResult<UniqueHandle> reopen_directory(HANDLE dir, ACCESS_MASK access) {
    // An empty name relative to a handle opens that object again: a new file
    // object, with a position of its own.
    HANDLE raw = nullptr;
    const EntryOpen listing{access, kShareAll, nt::kOpen};
    const nt::Status status = open_waiting(dir, std::wstring(), listing, &raw);
    if (status != nt::kSuccess) return status_error(status);
    return UniqueHandle(raw);
}

FileResult<Attributes> attributes_of(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return system_error(GetLastError());
    return Attributes{info.FileAttributes, info.ReparseTag};
}

EntryKind kind_of(DWORD flags, ULONG reparse_tag) {
    if ((flags & FILE_ATTRIBUTE_REPARSE_POINT) && nt::is_name_surrogate(reparse_tag)) return EntryKind::link;
    if (flags & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    return EntryKind::regular;
}

bool clear_readonly(HANDLE handle) {
    const auto attributes = attributes_of(handle);
    const auto* found = std::get_if<Attributes>(&attributes);
    if (!found || !(found->flags & FILE_ATTRIBUTE_READONLY)) return false;
    return set_attribute_flags(handle, found->flags & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

void restore_readonly(HANDLE handle) {
    const auto attributes = attributes_of(handle);
    if (const auto* found = std::get_if<Attributes>(&attributes))
        (void)set_attribute_flags(handle, found->flags | FILE_ATTRIBUTE_READONLY);
}

FileStatus delete_opened(HANDLE handle, const Parking* parking) {
    // POSIX semantics: the name goes at once, even while readers that share
    // delete hold the file. Windows 10 1607 to 1803 know the class but not
    // the read-only flag (invalid parameter): the attribute is cleared
    // first there. Older systems, wine (not implemented, at least to 8.0)
    // and FAT know neither.
    nt::DispositionInformationEx posix{nt::kDispositionDelete | nt::kDispositionPosixSemantics |
                                       nt::kDispositionIgnoreReadonly};
    nt::Status status = set_information(handle, &posix, sizeof posix, nt::FileInformationClass::disposition_ex);
    if (status == nt::kSuccess) return std::nullopt;
    if (nt::lacks_class(status)) {
        posix.flags = nt::kDispositionDelete | nt::kDispositionPosixSemantics;
        const bool was_readonly = clear_readonly(handle);
        status = set_information(handle, &posix, sizeof posix, nt::FileInformationClass::disposition_ex);
        if (status == nt::kSuccess) return std::nullopt;
        if (was_readonly) restore_readonly(handle);
    }
    if (!nt::lacks_class(status)) return status_error(status);
    // The legacy delete: the entry is marked and goes when its last handle
    // closes; only after that can its directory be removed. Parked first, a
    // held entry leaves its directory empty now (a marked one cannot be
    // renamed); parking is best effort, the delete is what counts, and a
    // refused delete moves the entry back.
    const bool parked = parking && rename_opened(handle, parking->park_dir, temporary_files::name_for("removed"),
                                                 /*replace=*/false) == nt::kSuccess;
    status = legacy_delete(handle);
    if (status == nt::kSuccess) return std::nullopt;
    if (parked) (void)rename_opened(handle, parking->from_dir, parking->name, /*replace=*/false);
    return status_error(status);
}

nt::Status rename_opened(HANDLE handle, HANDLE to_dir, std::string_view name, bool replace) {
    auto checked = entry_name(name);
    if (const auto* refused = std::get_if<FileError>(&checked))
        return refused->reason == name_too_long().reason ? nt::kNameTooLong : nt::kObjectNameInvalid;
    const std::wstring& wide = std::get<std::wstring>(checked);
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
        // share delete hold it open, which the legacy rename refuses (access
        // denied), and even when it is read-only (Windows 10 1809 and later;
        // 1607 to 1803 refuse the flag, and the caller clears the attribute).
        for (const ULONG flags : {nt::kRenameReplaceIfExists | nt::kRenamePosixSemantics | nt::kRenameIgnoreReadonly,
                                  nt::kRenameReplaceIfExists | nt::kRenamePosixSemantics}) {
            info->flags = flags;
            const nt::Status status = set_information(handle, info, size, nt::FileInformationClass::rename_ex);
            if (!nt::lacks_class(status)) return status;
        }
    }
    // The legacy class reads the BOOLEAN ReplaceIfExists in the same place.
    info->flags = 0;
    info->replace_if_exists = replace ? TRUE : FALSE;
    return set_information(handle, info, size, nt::FileInformationClass::rename);
}

FileError system_error(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return {FileError::Kind::not_found, error_text(code)};
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return {FileError::Kind::exists, error_text(code)};
    return {FileError::Kind::other, error_text(code)};
}

FileError status_error(nt::Status status) {
    const std::string text = error_text(nt::RtlNtStatusToDosError(status));
    switch (status) {
        // Relative to a held directory a bare name is looked up in it alone,
        // so "path not found" means that directory is gone, not a long path.
        // A pending delete is an entry on its way out.
        case nt::kObjectNameNotFound:
        case nt::kObjectPathNotFound:
        case nt::kNoSuchFile:
        case nt::kDeletePending: return {FileError::Kind::not_found, text};
        case nt::kObjectNameCollision: return {FileError::Kind::exists, text};
        // Only ever for the bare name a step was given.
        case nt::kNameTooLong: return name_too_long();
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
