// Directory on Windows, the reading half: each entry opened relative to the
// held directory's handle (see directory_shared.hpp), listings read from a
// handle, and trees removed by descending through handles.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/detail/lock_wait.hpp"
#include "platform/windows/directory_shared.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/wtf8.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

using windows::handle_of;
using windows::owned;
using windows::UniqueHandle;
using windows::Want;

namespace {

// A tree deeper than this is not one the program made; removing it is refused
// rather than holding a handle per level.
constexpr int kDeepestTree = 64;

std::int64_t unix_ns(FILETIME time) {
    // FILETIME counts 100 ns steps from 1601; Unix time starts 11644473600 s later.
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

EntryInfo info_of(const BY_HANDLE_FILE_INFORMATION& info, ULONG reparse_tag) {
    return EntryInfo{windows::kind_of(info.dwFileAttributes, reparse_tag),
                     (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     unix_ns(info.ftLastWriteTime)};
}

// Every entry of the directory open at `dir` but "." and "..", read in
// batches from its start. Any failure but the end of the listing ends it
// with that failure.
FileResult<std::vector<DirEntry>> list_opened(HANDLE dir) {
    constexpr DWORD kBatchBytes = 64 * 1024;
    const auto buffer = std::make_unique<LONGLONG[]>(kBatchBytes / sizeof(LONGLONG));  // 8-byte aligned
    std::vector<DirEntry> entries;
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, batch, buffer.get(), kBatchBytes)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) return entries;
            // A file system without "." and ".." says "no such file" for an empty directory.
            if (code == ERROR_FILE_NOT_FOUND && batch == FileIdBothDirectoryRestartInfo) return entries;
            return windows::system_error(code);
        }
        batch = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const std::byte*>(buffer.get());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            // A reparse point's tag is where its extended attributes' size
            // would be.
            if (name != L"." && name != L"..")
                entries.push_back(
                    DirEntry{windows::to_wtf8(name), windows::kind_of(entry->FileAttributes, entry->EaSize)});
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

// An entry of a tree being removed, opened for deleting, with the directory
// it lies in and its name there.
struct Doomed {
    UniqueHandle handle;
    HANDLE parent;
    std::string name;
};

// Opens the entry `name` of the directory open at `dir` for deleting and, a
// directory, everything in it, reaching each level through the handle of the
// one above; appends them to `doomed`, what a directory holds before it. Each
// open waits for a holder that keeps a delete out, so a tree one entry of
// which stays held fails here, before anything of it is deleted.
FileStatus open_doomed(HANDLE dir, std::string_view name, int depth, std::vector<Doomed>& doomed) {
    const windows::EntryOpen removing{DELETE | FILE_LIST_DIRECTORY | FILE_WRITE_ATTRIBUTES, windows::kShareAll,
                                      windows::nt::kOpen};
    auto opened = windows::open_entry(dir, name, removing);
    if (const auto* error = std::get_if<FileError>(&opened))
        return error->kind == FileError::Kind::not_found ? FileStatus() : FileStatus(*error);
    UniqueHandle entry = std::get<UniqueHandle>(std::move(opened));
    const auto attributes = windows::attributes_of(entry.get());
    if (const auto* error = std::get_if<FileError>(&attributes)) return *error;
    // A link or junction is removed itself; what it names is left alone.
    if (windows::kind_of(std::get<windows::Attributes>(attributes)) == EntryKind::directory) {
        if (depth >= kDeepestTree)
            return FileError{FileError::Kind::wrong_kind,
                             "it is nested more than " + std::to_string(kDeepestTree) + " levels deep"};
        auto listed = list_opened(entry.get());
        if (const auto* error = std::get_if<FileError>(&listed)) return *error;
        for (const auto& inside : std::get<std::vector<DirEntry>>(listed))
            if (auto failed = open_doomed(entry.get(), inside.name, depth + 1, doomed)) return failed;
    }
    doomed.push_back(Doomed{std::move(entry), dir, std::string(name)});
    return std::nullopt;
}

// Removes the entry `name` of the directory open at `top`, a directory with
// all it holds: every entry is opened first, then each deleted. Entries
// others hold are parked in `top` where deletes are not POSIX ones.
FileStatus remove_entry(HANDLE top, std::string_view name) {
    std::vector<Doomed> doomed;
    if (auto failed = open_doomed(top, name, 0, doomed)) return failed;
    for (auto& entry : doomed) {
        const windows::Parking parking{top, entry.parent, entry.name};
        if (auto failed = windows::delete_opened(entry.handle.get(), &parking)) return failed;
        // A legacy delete takes effect when the last handle closes, which
        // must come before the directory's own turn.
        entry.handle.reset();
    }
    return std::nullopt;
}

// The entry `name` of the directory open at `dir` opened for deleting, unless
// it is a directory; no handle when it is missing.
FileResult<UniqueHandle> open_removable_file(HANDLE dir, std::string_view name) {
    auto opened =
        windows::open_entry(dir, name, {DELETE | FILE_WRITE_ATTRIBUTES, windows::kShareAll, windows::nt::kOpen});
    if (const auto* error = std::get_if<FileError>(&opened))
        return error->kind == FileError::Kind::not_found ? FileResult<UniqueHandle>(UniqueHandle())
                                                         : FileResult<UniqueHandle>(*error);
    UniqueHandle entry = std::get<UniqueHandle>(std::move(opened));
    const auto attributes = windows::attributes_of(entry.get());
    if (const auto* error = std::get_if<FileError>(&attributes)) return *error;
    if (windows::kind_of(std::get<windows::Attributes>(attributes)) == EntryKind::directory)
        return FileError{FileError::Kind::wrong_kind, "it is a directory"};
    return entry;
}

// Each of `names` opened for deleting, in their order (no handle for one
// that is missing); the first that cannot be opened fails them all, named.
FileResult<std::vector<UniqueHandle>> open_removable_files(HANDLE dir, const std::vector<std::string>& names) {
    std::vector<UniqueHandle> opened;
    opened.reserve(names.size());
    for (const auto& name : names) {
        auto entry = open_removable_file(dir, name);
        if (const auto* error = std::get_if<FileError>(&entry))
            return FileError{error->kind, name + ": " + error->reason};
        opened.push_back(std::get<UniqueHandle>(std::move(entry)));
    }
    return opened;
}

// Holds the sub-directory `name` of the directory open at `dir`, known by
// `path`: found with FILE_OPEN, made first when missing with FILE_OPEN_IF.
FileResult<Directory> hold_dir(HANDLE dir, std::string_view name, ULONG disposition, std::filesystem::path path) {
    auto handle =
        windows::open_entry(dir, name, {windows::kDirectoryAccess, windows::kShareAll, disposition, Want::directory});
    if (auto* error = std::get_if<FileError>(&handle)) return *error;
    return Directory(owned(std::get<UniqueHandle>(std::move(handle))), std::move(path));
}

}  // namespace

void OwnedHandle::close() {
    if (native_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = kNone;
}

FileResult<Directory> Directory::open(const std::filesystem::path& path) {
    // Links are followed here: the folder the user names may be one. Shared
    // for delete as well, so others can still move it (see kShareAll).
    UniqueHandle handle(CreateFileW(windows::long_path(path).c_str(), windows::kDirectoryAccess, windows::kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return windows::system_error(GetLastError());
    const auto attributes = windows::attributes_of(handle.get());
    if (const auto* error = std::get_if<FileError>(&attributes)) return *error;
    if (!(std::get<windows::Attributes>(attributes).flags & FILE_ATTRIBUTE_DIRECTORY))
        return FileError{FileError::Kind::wrong_kind, "it is a regular file, not a directory"};
    return Directory(owned(std::move(handle)), path);
}

FileResult<Directory> Directory::create(const std::filesystem::path& path) {
    auto opened = open(path);
    const auto* error = std::get_if<FileError>(&opened);
    if (!error || error->kind != FileError::Kind::not_found) return opened;
    // The missing part is made below the nearest parent that exists, each
    // level relative to the one above. Win32 resolves ".." by the text of a
    // path, so the full path's parents are the folders the path names.
    const std::filesystem::path full = windows::full_path(path);
    const std::filesystem::path parent = full.parent_path();
    if (!full.is_absolute() || parent.empty() || parent == full) return opened;
    auto above = create(parent);
    if (const auto* not_made = std::get_if<FileError>(&above)) return *not_made;
    Directory& dir = std::get<Directory>(above);
    if (!full.has_filename()) return Directory(std::move(dir.handle_), path);  // "C:\a\b\"
    auto made = dir.make_dir(windows::to_wtf8(full.filename().native()));
    if (const auto* not_made = std::get_if<FileError>(&made)) return *not_made;
    return Directory(std::move(std::get<Directory>(made).handle_), path);
}

std::filesystem::path Directory::path_of(std::string_view name) const { return path_ / windows::from_wtf8(name); }

FileResult<Directory> Directory::open_dir(std::string_view name) const {
    return hold_dir(handle_of(handle_), name, windows::nt::kOpen, path_of(name));
}

FileResult<Directory> Directory::make_dir(std::string_view name) const {
    return hold_dir(handle_of(handle_), name, windows::nt::kOpenIf, path_of(name));
}

FileResult<std::vector<DirEntry>> Directory::list() const {
    auto listing = windows::reopen_directory(handle_of(handle_));
    if (auto* error = std::get_if<FileError>(&listing)) return *error;
    return list_opened(std::get<UniqueHandle>(listing).get());
}

FileResult<EntryInfo> Directory::info(std::string_view name) const {
    // Reading attributes opens the entry without conflicting with any
    // holder's share mode.
    auto opened =
        windows::open_entry(handle_of(handle_), name, {FILE_READ_ATTRIBUTES, windows::kShareAll, windows::nt::kOpen});
    if (const auto* error = std::get_if<FileError>(&opened))
        return error->kind == FileError::Kind::not_found ? FileResult<EntryInfo>(EntryInfo{}) : *error;
    const HANDLE entry = std::get<UniqueHandle>(opened).get();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(entry, &info)) return windows::system_error(GetLastError());
    const auto attributes = windows::attributes_of(entry);
    if (const auto* error = std::get_if<FileError>(&attributes)) return *error;
    return info_of(info, std::get<windows::Attributes>(attributes).reparse_tag);
}

FileResult<EntryInfo> Directory::status() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_of(handle_), &info)) return windows::system_error(GetLastError());
    EntryInfo status = info_of(info, 0);
    status.size = 0;
    return status;
}

FileResult<std::string> Directory::read(std::string_view name, std::uint64_t max_bytes) const {
    auto opened = windows::open_entry(handle_of(handle_), name,
                                      {GENERIC_READ, windows::kShareAll, windows::nt::kOpen, Want::regular});
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return windows::read_opened(std::get<UniqueHandle>(opened).get(), max_bytes);
}

FileResult<std::string> Directory::read_head(std::string_view name, std::size_t bytes) const {
    auto opened = windows::open_entry(handle_of(handle_), name,
                                      {GENERIC_READ, windows::kShareAll, windows::nt::kOpen, Want::regular});
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    const HANDLE file = std::get<UniqueHandle>(opened).get();
    // As much as the file holds, so a short file takes one read.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return windows::system_error(GetLastError());
    const std::size_t wanted = std::min<std::size_t>(bytes, static_cast<std::size_t>(size.QuadPart));
    std::string head(wanted, '\0');
    std::size_t got = 0;
    while (got < wanted) {
        DWORD count = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wanted - got, 1U << 30));
        if (!ReadFile(file, head.data() + got, chunk, &count, nullptr)) return windows::system_error(GetLastError());
        if (count == 0) break;
        got += count;
    }
    head.resize(got);
    return head;
}

FileStatus Directory::create_file(std::string_view name) const {
    auto opened = windows::open_entry(handle_of(handle_), name,
                                      {GENERIC_READ, windows::kShareAll, windows::nt::kOpenIf, Want::regular});
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return std::nullopt;
}

FileStatus Directory::create_new(std::string_view name) const {
    // FILE_CREATE fails with "name collision" (kind exists) for any entry at
    // the name, a link or a directory included.
    auto opened = windows::open_entry(handle_of(handle_), name,
                                      {GENERIC_WRITE, windows::kShareAll, windows::nt::kCreate, Want::regular});
    if (auto* error = std::get_if<FileError>(&opened)) return *error;
    return std::nullopt;
}

FileStatus Directory::remove_file(std::string_view name) const {
    auto opened = open_removable_file(handle_of(handle_), name);
    if (const auto* error = std::get_if<FileError>(&opened)) return *error;
    const UniqueHandle& entry = std::get<UniqueHandle>(opened);
    return entry ? windows::delete_opened(entry.get()) : FileStatus();
}

FileStatus Directory::remove_files(const std::vector<std::string>& names) const {
    // Held open for deleting, each entry can no longer be opened by anyone
    // who shares no deleting, so the deletes that follow meet no holder.
    auto all = open_removable_files(handle_of(handle_), names);
    if (const auto* error = std::get_if<FileError>(&all)) return *error;
    auto& opened = std::get<std::vector<UniqueHandle>>(all);
    for (std::size_t i = 0; i < opened.size(); ++i)
        if (opened[i])
            if (auto failed = windows::delete_opened(opened[i].get()))
                return FileError{failed->kind, names[i] + ": " + failed->reason};
    return std::nullopt;
}

FileResult<EntryHold> Directory::hold_entries(const std::vector<std::string>& names) const {
    auto all = open_removable_files(handle_of(handle_), names);
    if (const auto* error = std::get_if<FileError>(&all)) return *error;
    std::vector<OwnedHandle> held;
    for (auto& handle : std::get<std::vector<UniqueHandle>>(all))
        if (handle) held.push_back(owned(std::move(handle)));
    return EntryHold(std::move(held));
}

FileStatus Directory::remove_tree(std::string_view name) const { return remove_entry(handle_of(handle_), name); }

FileStatus Directory::move(std::string_view name, const Directory& to, std::string_view new_name) const {
    auto opened = windows::open_entry(handle_of(handle_), name, {DELETE, windows::kShareAll, windows::nt::kOpen});
    if (const auto* error = std::get_if<FileError>(&opened)) return *error;
    const HANDLE entry = std::get<UniqueHandle>(opened).get();
    // Never replaces: a taken name is a name collision (kind exists); a link
    // at `name` is moved itself.
    const auto rename = [&] {
        return windows::rename_opened(entry, handle_of(to.handle_), new_name, /*replace=*/false);
    };
    windows::nt::Status status = rename();
    // NTFS refuses to move a folder while any handle is open below it: one an
    // indexer or a virus scanner holds for a moment is waited for, as a
    // holder that shares no deleting is, and after the wait the refusal stands.
    if (status == windows::nt::kAccessDenied) {
        const auto attributes = windows::attributes_of(entry);
        if (const auto* got = std::get_if<windows::Attributes>(&attributes);
            got && windows::kind_of(*got) == EntryKind::directory)
            (void)wait_for_lock(std::chrono::duration_cast<std::chrono::milliseconds>(windows::kHolderWait),
                                [&]() -> std::variant<bool, FileError> {
                                    status = rename();
                                    return status != windows::nt::kAccessDenied;
                                });
    }
    if (status != 0) return windows::status_error(status);
    return std::nullopt;
}

FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Links are followed here: the user names this file. A writer that
    // shares no reading is waited for, as below a held directory.
    UniqueHandle handle;
    DWORD failure = ERROR_SUCCESS;
    (void)wait_for_lock(std::chrono::duration_cast<std::chrono::milliseconds>(windows::kHolderWait),
                        [&]() -> std::variant<bool, FileError> {
                            handle.reset(CreateFileW(windows::long_path(path).c_str(), GENERIC_READ, windows::kShareAll,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                            failure = handle ? ERROR_SUCCESS : GetLastError();
                            return failure != ERROR_SHARING_VIOLATION;
                        });
    if (!handle) return windows::system_error(failure);
    if (GetFileType(handle.get()) != FILE_TYPE_DISK)
        return FileError{FileError::Kind::wrong_kind, "it is a device, not a regular file"};
    return windows::read_opened(handle.get(), max_bytes);
}

std::filesystem::path null_device_path() { return L"NUL"; }

}  // namespace platform
