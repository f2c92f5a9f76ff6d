#pragma once

// What the Windows side of directory.hpp shares between its files: handles,
// opening an entry relative to a held directory, deleting and renaming by
// handle, and the wording of errors.
//
// Every entry is opened with NtCreateFile relative to the directory's handle
// (OBJECT_ATTRIBUTES.RootDirectory) by its bare name, with
// FILE_OPEN_REPARSE_POINT: the name is looked up in that directory object
// wherever it now is, and a link or junction there is opened itself. The
// native call also takes the name as it is: no device names ("NUL", "con"),
// no stripping of trailing dots or spaces, and no MAX_PATH, which only the
// Win32 path functions apply.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/windows/entry_name.hpp"
#include "platform/windows/nt_native.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform::windows {

// Files and held directories are shared in every mode. The program's records
// are read, replaced and removed while other processes hold them open.
//
// A held directory is shared for delete too. Not sharing it would pin its
// name, but then nobody could move or remove a perch folder while any vesk
// process (a poll, a list, the mover itself) holds it, and relocation moves
// perch folders that others may hold. Pinning is not what keeps a swap out:
// every step below a held directory goes through its handle, so when its
// name is renamed away and a junction put in its place, the program goes on
// acting in the directory it holds, never through the junction.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long a step waits for another process that holds its entry in a way
// that keeps the step out: a reader that shares no deleting (a virus
// scanner, an indexer, a backup agent) keeps out a delete, a move or a
// replace; one that shares no writing, an append or a lock; a writer that
// shares no reading, a read. The program's own holders let go within
// milliseconds, those others about as quickly. After the wait the step fails
// having changed nothing.
inline constexpr auto kHolderWait = std::chrono::seconds(5);

// What a held directory is opened for: listing, opening entries below it,
// and reading its own times.
inline constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                                SYNCHRONIZE;

inline HANDLE handle_of(const OwnedHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }
inline OwnedHandle owned(UniqueHandle&& handle) {
    HANDLE raw = handle.release();
    return raw ? OwnedHandle(reinterpret_cast<OwnedHandle::Native>(raw)) : OwnedHandle();
}

// What an opened entry must be; anything else is refused with a reason.
enum class Want { any, regular, directory };

struct EntryOpen {
    ACCESS_MASK access;  // SYNCHRONIZE and FILE_READ_ATTRIBUTES are added
    ULONG share;         // kShareAll, or less to keep others out
    ULONG disposition;   // nt::kOpen, nt::kOpenIf, nt::kCreate
    Want want = Want::any;
};

// Opens the entry `name` (a bare name in WTF-8) of the directory open at
// `dir`, never following a link there. A name that entry_name refuses (not
// well-formed, a separator, a stream's ':', "." or "..", too long) is
// refused: it would not name one entry of `dir`. While another process holds
// the entry in a way that keeps this open out (a sharing violation), the
// open is retried for kHolderWait.
FileResult<UniqueHandle> open_entry(HANDLE dir, std::string_view name, const EntryOpen& how);

// A second handle on the directory open at `dir`, opened for `access`
// (listing, with a position of its own, unless told otherwise); a holder
// that keeps that access out is waited for, as open_entry waits.
FileResult<UniqueHandle> reopen_directory(HANDLE dir, ACCESS_MASK access = FILE_LIST_DIRECTORY);

// The attributes of an open entry (FILE_ATTRIBUTE_TAG_INFO): its
// FILE_ATTRIBUTE_* flags, and its reparse tag when it is a reparse point.
struct Attributes {
    DWORD flags = 0;
    ULONG reparse_tag = 0;
};
FileResult<Attributes> attributes_of(HANDLE handle);

// What an entry with these attributes is. Only a name surrogate (a junction,
// a symbolic link) is a link; a reparse point of any other kind (a
// deduplicated file, a cloud placeholder) is the file or directory it is.
EntryKind kind_of(DWORD flags, ULONG reparse_tag);
inline EntryKind kind_of(const Attributes& attributes) { return kind_of(attributes.flags, attributes.reparse_tag); }

// Makes the open entry (opened with FILE_WRITE_ATTRIBUTES) writable when it
// is read-only, which the legacy delete and every replacing rename but the
// newest refuse. Whether it was read-only.
bool clear_readonly(HANDLE handle);
// Makes it read-only again when the step that needed it writable failed
// after all. Best effort: that failure is what the caller reports.
void restore_readonly(HANDLE handle);

// Where delete_opened parks an entry it cannot delete at once: renamed into
// `park_dir` under a hidden temporary name, and back to `name` in `from_dir`
// when the delete is refused after all.
struct Parking {
    HANDLE park_dir;
    HANDLE from_dir;
    std::string_view name;
};

// Deletes the entry open at `handle` (opened with DELETE and
// FILE_WRITE_ATTRIBUTES), read-only or not: at once, even while others hold
// it open, where the system has POSIX deletes; otherwise when the last
// handle closes. Until then its name stays, and keeps its directory from
// being removed: with `parking`, such an entry is first parked. A refused
// delete leaves the entry as it was.
FileStatus delete_opened(HANDLE handle, const Parking* parking = nullptr);

// Renames the entry open at `handle` (opened with DELETE) to `name` in the
// directory open at `to_dir`. With `replace`, an entry at `name` is replaced
// (a link there is replaced itself) even while others read it, and even when
// it is read-only, where the system has POSIX renames; otherwise the legacy
// rename, which is refused while the target is open or read-only. Gives the
// system's status.
nt::Status rename_opened(HANDLE handle, HANDLE to_dir, std::string_view name, bool replace);

// The error for a failed Win32 call with `code`, and for a native status.
FileError system_error(DWORD code);
FileError status_error(nt::Status status);

// Reads the regular file open at `handle` to its end, refusing one larger
// than `max_bytes` without reading it.
FileResult<std::string> read_opened(HANDLE handle, std::uint64_t max_bytes);

}  // namespace platform::windows
