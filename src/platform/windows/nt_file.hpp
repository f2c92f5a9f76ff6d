#pragma once

// The few native (ntdll) file definitions the directory layer uses that
// mingw-w64's headers lack or hide behind a Windows version: the classes and
// flags of FileDispositionInformationEx and FileRenameInformationEx (Windows 10
// 1607 and later), the rename record with its flags word, and the status codes
// the layer tells apart. Values as the Windows Driver Kit documents them.

#include <windows.h>
#include <winternl.h>

namespace platform::windows::nt {

// FILE_INFORMATION_CLASS values of NtSetInformationFile that <winternl.h>
// does not list (the legacy FileRenameInformation and
// FileDispositionInformation it does).
inline constexpr auto kDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
inline constexpr auto kRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);

// FILE_DISPOSITION_INFORMATION_EX flags.
inline constexpr ULONG kDispositionDelete = 0x1;
inline constexpr ULONG kDispositionPosixSemantics = 0x2;
inline constexpr ULONG kDispositionIgnoreReadonly = 0x10;

// FILE_RENAME_INFORMATION_EX flags.
inline constexpr ULONG kRenameReplaceIfExists = 0x1;
inline constexpr ULONG kRenamePosixSemantics = 0x2;

// FILE_RENAME_INFORMATION and FILE_RENAME_INFORMATION_EX in one: the first
// takes a BOOLEAN ReplaceIfExists where the second takes its flags word, at
// the same offset, so a flags value of 0 or 1 means the same to both.
struct RenameInformation {
    ULONG flags;
    HANDLE root_directory;
    ULONG file_name_length;  // bytes
    WCHAR file_name[1];
};

// Status codes, as ntstatus.h defines them (which cannot be included beside
// windows.h without redefining its own).
inline constexpr NTSTATUS kSuccess = 0;
inline constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
inline constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
inline constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
inline constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS kObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
inline constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS kCannotDelete = static_cast<NTSTATUS>(0xC0000121);
inline constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// The answers of a system or file system that does not know an Ex class or
// its POSIX flag: Windows before 10 1607 (invalid class), wine up to at least
// 8.0 (not implemented), FAT and some network file systems (invalid
// parameter, not supported). The legacy class is used then.
inline bool lacks_class(NTSTATUS status) {
    return status == kInvalidInfoClass || status == kNotImplemented || status == kInvalidParameter ||
           status == kNotSupported;
}

}  // namespace platform::windows::nt
