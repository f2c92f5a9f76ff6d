#pragma once

// The native (ntdll) interface the Windows half uses, declared here once from
// Microsoft's documentation of each definition (the Windows Driver Kit's
// wdm.h and ntifs.h pages, and winternl.h's): the calls, their structures,
// the information classes and flags, and the status codes the layer tells
// apart.
//
// Nothing here comes from <winternl.h>. The Windows SDK's copy lacks
// NtSetInformationFile and the file information classes, mingw-w64's has
// them but not the Ex classes, and each declares the class enumerations with
// only some of their values, so a value it does not list would be cast
// outside its range. The classes are enumerations of their own here, with
// every value the layer passes, and no file of this half includes
// <winternl.h>, so no second declaration of these calls can disagree with
// these.

#include <windows.h>

namespace platform::windows::nt {

using Status = LONG;  // NTSTATUS

// UNICODE_STRING: a counted UTF-16 text, its lengths in bytes.
struct UnicodeString {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
};

// OBJECT_ATTRIBUTES: what NtCreateFile opens, a name relative to
// root_directory when that is set.
struct ObjectAttributes {
    ULONG length;
    HANDLE root_directory;
    UnicodeString* object_name;
    ULONG attributes;
    PVOID security_descriptor;
    PVOID security_quality_of_service;
};

// IO_STATUS_BLOCK: where a call leaves its final status and a count.
struct IoStatusBlock {
    union {
        Status status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

// FILE_INFORMATION_CLASS, the values NtSetInformationFile is given here.
enum class FileInformationClass : int {
    rename = 10,          // FileRenameInformation
    disposition = 13,     // FileDispositionInformation
    disposition_ex = 64,  // FileDispositionInformationEx, Windows 10 1607 and later
    rename_ex = 65,       // FileRenameInformationEx, Windows 10 1607 and later
};

// PROCESSINFOCLASS, the value NtQueryInformationProcess is given here.
enum class ProcessInformationClass : int {
    command_line = 60,  // ProcessCommandLineInformation, Windows 8.1 and later
};

// OBJECT_ATTRIBUTES.Attributes
inline constexpr ULONG kObjCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE

// NtCreateFile's CreateDisposition.
inline constexpr ULONG kOpen = 1;    // FILE_OPEN: only an existing entry
inline constexpr ULONG kCreate = 2;  // FILE_CREATE: only a new one
inline constexpr ULONG kOpenIf = 3;  // FILE_OPEN_IF: either

// NtCreateFile's CreateOptions.
inline constexpr ULONG kDirectoryFile = 0x1;           // FILE_DIRECTORY_FILE
inline constexpr ULONG kSynchronousIoNonalert = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
inline constexpr ULONG kOpenForBackupIntent = 0x4000;  // FILE_OPEN_FOR_BACKUP_INTENT
inline constexpr ULONG kOpenReparsePoint = 0x200000;   // FILE_OPEN_REPARSE_POINT

// FILE_DISPOSITION_INFORMATION: the legacy delete, a BOOLEAN.
struct DispositionInformation {
    BOOLEAN delete_file;
};

// FILE_DISPOSITION_INFORMATION_EX: a flags word.
struct DispositionInformationEx {
    ULONG flags;
};
inline constexpr ULONG kDispositionDelete = 0x1;           // FILE_DISPOSITION_DELETE
inline constexpr ULONG kDispositionPosixSemantics = 0x2;   // FILE_DISPOSITION_POSIX_SEMANTICS
inline constexpr ULONG kDispositionIgnoreReadonly = 0x10;  // FILE_DISPOSITION_IGNORE_READONLY_ATTRIBUTE

// FILE_RENAME_INFORMATION and FILE_RENAME_INFORMATION_EX in one, as the
// documentation declares it: the legacy class reads the first member as the
// BOOLEAN ReplaceIfExists, the Ex class as its flags word. The name follows
// the fixed part, file_name_length bytes of UTF-16.
struct RenameInformation {
    union {
        BOOLEAN replace_if_exists;
        ULONG flags;
    };
    HANDLE root_directory;
    ULONG file_name_length;
    WCHAR file_name[1];
};
inline constexpr ULONG kRenameReplaceIfExists = 0x1;  // FILE_RENAME_REPLACE_IF_EXISTS
inline constexpr ULONG kRenamePosixSemantics = 0x2;   // FILE_RENAME_POSIX_SEMANTICS
inline constexpr ULONG kRenameIgnoreReadonly = 0x40;  // FILE_RENAME_IGNORE_READONLY_ATTRIBUTE, Windows 10 1809

// The status codes the layer tells apart (ntstatus.h).
inline constexpr Status kSuccess = 0;
inline constexpr Status kNotImplemented = static_cast<Status>(0xC0000002);
inline constexpr Status kInvalidInfoClass = static_cast<Status>(0xC0000003);
inline constexpr Status kInvalidParameter = static_cast<Status>(0xC000000D);
inline constexpr Status kNoSuchFile = static_cast<Status>(0xC000000F);
inline constexpr Status kAccessDenied = static_cast<Status>(0xC0000022);
inline constexpr Status kObjectNameInvalid = static_cast<Status>(0xC0000033);
inline constexpr Status kObjectNameNotFound = static_cast<Status>(0xC0000034);
inline constexpr Status kObjectNameCollision = static_cast<Status>(0xC0000035);
inline constexpr Status kObjectPathNotFound = static_cast<Status>(0xC000003A);
inline constexpr Status kSharingViolation = static_cast<Status>(0xC0000043);
inline constexpr Status kDeletePending = static_cast<Status>(0xC0000056);
inline constexpr Status kFileIsADirectory = static_cast<Status>(0xC00000BA);
inline constexpr Status kNotSupported = static_cast<Status>(0xC00000BB);
inline constexpr Status kNotADirectory = static_cast<Status>(0xC0000103);
inline constexpr Status kCannotDelete = static_cast<Status>(0xC0000121);
inline constexpr Status kNameTooLong = static_cast<Status>(0xC0000106);

// A reparse point whose tag has this bit names another entry (a junction or
// a symbolic link), as IsReparseTagNameSurrogate tests; others (a
// deduplicated file, a cloud placeholder) are files in their own right.
inline constexpr ULONG kReparseTagNameSurrogate = 0x20000000;
inline bool is_name_surrogate(ULONG reparse_tag) { return (reparse_tag & kReparseTagNameSurrogate) != 0; }

extern "C" {

__declspec(dllimport) Status NTAPI NtCreateFile(HANDLE* file, ACCESS_MASK desired_access, ObjectAttributes* object,
                                                IoStatusBlock* io, LARGE_INTEGER* allocation_size,
                                                ULONG file_attributes, ULONG share_access, ULONG create_disposition,
                                                ULONG create_options, PVOID ea_buffer, ULONG ea_length);

__declspec(dllimport) Status NTAPI NtSetInformationFile(HANDLE file, IoStatusBlock* io, PVOID information, ULONG length,
                                                        FileInformationClass information_class);

__declspec(dllimport) Status NTAPI NtQueryInformationProcess(HANDLE process, ProcessInformationClass information_class,
                                                             PVOID information, ULONG length, ULONG* return_length);

__declspec(dllimport) ULONG NTAPI RtlNtStatusToDosError(Status status);

}  // extern "C"

// The answers of a system or file system that does not know an Ex class or
// one of its flags: Windows before 10 1607 (invalid class), wine up to at
// least 8.0 (not implemented), Windows 10 1607 to 1803 given the read-only
// flags, FAT and some network file systems (invalid parameter, not
// supported). A weaker form is tried then.
inline bool lacks_class(Status status) {
    return status == kInvalidInfoClass || status == kNotImplemented || status == kInvalidParameter ||
           status == kNotSupported;
}

}  // namespace platform::windows::nt
