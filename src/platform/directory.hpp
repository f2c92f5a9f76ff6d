#pragma once

// Files inside a folder the program owns, reached without following links.
//
// A Directory is an opened directory. Every operation names one entry in it
// by its bare name (no separator) and acts on that entry itself: a link there
// is refused, or removed as a link, and never followed, so nothing outside the
// folder can be read, written, moved or removed through one. Only regular
// files are read or written: a FIFO, a device or a socket is refused at once,
// never opened for a blocking read. Every read is bounded.
//
// On POSIX each step is an *at() call on the opened directory with
// O_NOFOLLOW; on Windows each entry is opened with NtCreateFile relative to
// the directory's handle (the bare name, FILE_OPEN_REPARSE_POINT), so a
// reparse point (a link or junction) is opened itself and refused, and no
// device name, trailing-dot rule or MAX_PATH applies below the directory.
//
// What the layer creates is its owner's alone (POSIX: folders 0700, files
// 0600, whatever the umask; Windows: the ACL the folder passes on, which in a
// user's profile names the user, the system and administrators only). What
// was there before keeps its own permissions.
//
// Entry names are bytes: on POSIX the file system's own, on Windows UTF-8 in
// which an unpaired surrogate of the UTF-16 name keeps its own three-byte form
// (WTF-8). Either way a name read from a listing names the same entry when it
// is given back, whatever it holds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// What an entry is, the entry itself and not what a link names.
enum class EntryKind { missing, regular, directory, link, other };

// Why a file operation failed, worded to follow "cannot <do> <path>: ".
struct FileError {
    enum class Kind {
        not_found,   // no such entry
        link,        // the entry is a link (or reparse point)
        wrong_kind,  // a directory where a file is expected, a FIFO, device or socket, ...
        too_large,   // larger than the reader's cap
        exists,      // the name a move was to take is taken
        timed_out,   // a lock stayed held for the whole wait
        other,       // the system's reason
    };
    Kind kind = Kind::other;
    std::string reason;
};

template <typename T>
using FileResult = std::variant<T, FileError>;
// Nothing when the operation succeeded.
using FileStatus = std::optional<FileError>;

struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::missing;
};

struct EntryInfo {
    EntryKind kind = EntryKind::missing;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // last write, nanoseconds since 1970 (UTC)
};

// An open file or directory of the system, closed when its owner ends: a
// descriptor on POSIX, a HANDLE on Windows.
class OwnedHandle {
public:
    using Native = std::intptr_t;
    static constexpr Native kNone = -1;

    OwnedHandle() = default;
    explicit OwnedHandle(Native native) : native_(native) {}
    OwnedHandle(OwnedHandle&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, kNone);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { close(); }

    Native get() const { return native_; }

private:
    void close();  // each platform's own call

    Native native_ = kNone;
};

// A regular file opened for appending. Each write goes to the end of the
// file, also when other processes append to it.
class AppendFile {
public:
    explicit AppendFile(OwnedHandle handle) : handle_(std::move(handle)) {}

    // Writes all of `bytes` with as few system calls as the system allows.
    FileStatus write(std::string_view bytes) const;

    const OwnedHandle& handle() const { return handle_; }

private:
    OwnedHandle handle_;
};

// An exclusive lock on a lock file, held until its owner ends (or the process
// does: the system releases it then, so a killed holder never wedges anyone).
class FileLock {
public:
    explicit FileLock(OwnedHandle handle) : handle_(std::move(handle)) {}

    // A short note kept in the lock file, read and written only by the
    // lock's holder: what holders hand on to the next one. Empty when none
    // was written. The note is written in place and flushed to the disk
    // before write_note returns; at most `kMostNoteBytes` bytes.
    static constexpr std::size_t kMostNoteBytes = 64;
    FileResult<std::string> read_note() const;
    FileStatus write_note(std::string_view note) const;

private:
    OwnedHandle handle_;
};

// Entries of a directory held open so that nobody who shares no deleting
// can open them any more (Windows): the removals and replacements that follow
// meet no such holder, so a step of several parts that must not stop half way
// cannot be kept out half way. On POSIX nothing keeps a delete or a rename
// out, and a hold holds nothing. Released when its owner ends.
class EntryHold {
public:
    EntryHold() = default;
    explicit EntryHold(std::vector<OwnedHandle> handles) : handles_(std::move(handles)) {}

    // Lets go of every entry now: a replacement by this very process, on a
    // system without POSIX renames, is kept out by its own hold.
    void release() { handles_.clear(); }

private:
    std::vector<OwnedHandle> handles_;
};

class Directory {
public:
    Directory(OwnedHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

    // Opens the directory at `path`, following links on the way: the folder
    // a user names (ZEL_HOME) may itself be a link. Only what lies below it
    // is reached without following links.
    static FileResult<Directory> open(const std::filesystem::path& path);
    // The same, creating `path` and its missing parents first.
    static FileResult<Directory> create(const std::filesystem::path& path);

    // The path the directory was opened by, for messages.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path path_of(std::string_view name) const;

    // The sub-directory `name`; a link or anything but a directory is refused.
    FileResult<Directory> open_dir(std::string_view name) const;
    // The same, created first when it is missing.
    FileResult<Directory> make_dir(std::string_view name) const;

    // Every entry but "." and "..", in the order the system gives them.
    FileResult<std::vector<DirEntry>> list() const;
    // What `name` is; kind `missing` when there is no such entry.
    FileResult<EntryInfo> info(std::string_view name) const;
    // The directory's own: its last write changes whenever an entry is
    // added, removed or renamed in it.
    FileResult<EntryInfo> status() const;

    // The bytes of the regular file `name`. A file larger than `max_bytes` is
    // refused (kind too_large) without being read.
    FileResult<std::string> read(std::string_view name, std::uint64_t max_bytes) const;

    // The first `bytes` bytes of the regular file `name`, all of it when it
    // is shorter: for a reader that needs only the start of a long file.
    FileResult<std::string> read_head(std::string_view name, std::size_t bytes) const;

    // Creates the empty regular file `name`, or leaves an existing one as it is.
    FileStatus create_file(std::string_view name) const;
    // Creates the empty regular file `name` only when no entry has the name
    // (kind `exists` otherwise): one step that has happened or not, so it can
    // stand for a state change that a kill or a full disk never leaves half
    // done.
    FileStatus create_new(std::string_view name) const;

    // Writes `bytes` to a temporary file in `staging` (this directory when not
    // given; it must lie on the same file system), flushes it to the disk and
    // renames it onto `name`, so a reader sees the old file or the whole new
    // one, also after a power loss (once the rename itself is on the disk:
    // sync() this directory for that). A link at `name` is
    // replaced, not followed. Temporary files that a writer left behind in
    // `staging` when it was killed are removed first; a failed write leaves
    // none of its own.
    FileStatus write_atomically(std::string_view name, std::string_view bytes) const;
    FileStatus write_atomically(std::string_view name, std::string_view bytes, const Directory& staging) const;

    // The regular file `name` opened for appending, created when missing.
    FileResult<AppendFile> open_append(std::string_view name) const;

    // Removes the entry `name` unless it is a directory; a link is removed
    // itself. A missing entry is not an error.
    FileStatus remove_file(std::string_view name) const;
    // Removes the entries `names` as remove_file does, all or none where
    // another process can keep a delete out (Windows): each is opened for
    // deleting, waiting for such a holder, before any is deleted, so one held
    // past the wait fails the call with every entry in place. A failure's
    // reason begins with the name it failed on.
    FileStatus remove_files(const std::vector<std::string>& names) const;
    // Holds the entries `names` (a missing one is no error): waiting, as a
    // delete does, for a holder that shares no deleting, and failing after
    // the wait, naming the entry, having held nothing.
    FileResult<EntryHold> hold_entries(const std::vector<std::string>& names) const;

    // Removes the directory `name` and everything in it; links inside are
    // removed themselves, never followed. A missing entry is not an error.
    // On Windows every entry is opened for deleting before any is deleted,
    // so one that another process keeps from being deleted past the wait
    // fails the removal with the tree whole.
    FileStatus remove_tree(std::string_view name) const;

    // Moves the entry `name` to `new_name` in `to` (on the same file system).
    // Never replaces: a taken name fails with kind `exists`.
    FileStatus move(std::string_view name, const Directory& to, std::string_view new_name) const;

    // Flushes the directory's own entries to the disk: a create, rename or
    // remove made in it before survives a power loss once this returns. A
    // file's bytes are flushed by the step that writes them
    // (write_atomically), not by this.
    FileStatus sync() const;

    // Takes the exclusive lock on the lock file `name` (created when missing),
    // waiting for another holder at most `wait`.
    FileResult<FileLock> lock(std::string_view name, std::chrono::milliseconds wait) const;

private:
    OwnedHandle handle_;
    std::filesystem::path path_;
};

// The bytes of the regular file at `path`, following links (for a file the
// user names, such as the plugin manifest). Anything but a regular file is
// refused without blocking, and a file larger than `max_bytes` without being read.
FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A name part no other writer in this or any other process picks: the time
// in nanoseconds, the process id and a per-process counter, "<ns>-<pid>-<n>",
// the time zero-padded to 20 digits so that names sort by it as text.
std::string unique_name_part();
// The same with the time given (nanoseconds since 1970), for a caller that
// keeps its own order of names.
std::string unique_name_part_at(std::int64_t time_ns);
// The system clock, in nanoseconds since 1970.
std::int64_t wall_clock_ns();

// The null device ("/dev/null", "NUL"): for a process whose output goes
// nowhere until it opens a file of its own.
std::filesystem::path null_device_path();

// Writes `bytes` (a whole line with its line end) to standard output so that
// it is there whole or not at all, however the write fails (a full disk, a
// quota): when the output is a regular file, a write that fails part way is
// undone by cutting the file back to where the line began, so the next line
// starts clean. A pipe or a terminal cannot take bytes back: there a line
// end follows the torn part, which then stands alone as a line that stops
// short. The failure is returned either way. Whatever stdio holds must be
// flushed first.
FileStatus write_whole_to_standard_output(std::string_view bytes);

// When standard output is a file on a disk, flushes what was written to it
// to the disk, so that what is done after a line on the strength of it (a
// delivery marked) never survives a power loss that the line does not.
// Nothing for a pipe, a terminal or a console, nor where the system lets
// nobody flush this handle (an append-only one on Windows).
FileStatus sync_standard_output();

// Makes `file` this process's standard output and standard error, so that
// what it prints, and the processes it starts with its streams, go there.
FileStatus redirect_standard_streams_to(const AppendFile& file);

}  // namespace platform
