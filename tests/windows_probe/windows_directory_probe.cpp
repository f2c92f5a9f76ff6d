// Checks, on the machine it runs on, the guarantees of the Windows directory
// layer that wine cannot show: junctions are never followed, a held directory
// cannot be swapped for one, a record is replaced while another handle reads
// it, paths past MAX_PATH work, device-like names are plain entries, a
// reader opening a record while it is replaced always gets in, read-only
// records are replaced and removed, a holder that shares no deleting is
// waited for and, held too long, fails a step that changes nothing, a
// reparse point that is no link is a file, a folder move NTFS refuses while a
// handle is open below it waits, the relocation of a perch folder falls back
// to moving its messages when NTFS still refuses the move, a folder is
// flushed by its owner through a handle that may add to it, UTF-8 shows and
// is read as UTF-8 at a console, and a detached start leaves its starter's
// job only when the job lets it.
// Prints one PASS, FAIL or SKIP line per guarantee; exits 1 when one failed,
// 2 when none failed but one could not be checked here, 0 otherwise.
//
// Run it from a folder on NTFS (the scratch folder is made in %TEMP%, or in
// the folder given as its one argument) as an ordinary user: junctions need
// no privilege.

#include <windows.h>
#include <shellapi.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/canonical_path.hpp"
#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Directory;
using platform::FileError;

int failed = 0;
int skipped = 0;

void report(const char* verdict, const std::string& guarantee, const std::string& detail) {
    std::printf("%-4s  %s%s%s\n", verdict, guarantee.c_str(), detail.empty() ? "" : ": ", detail.c_str());
}

// Runs one check: it gives the failure's description, or nothing when it holds.
// A check that throws std::invalid_argument could not be set up here (SKIP).
void check(const std::string& guarantee, const std::function<std::string()>& run) {
    try {
        const std::string failure = run();
        if (failure.empty()) {
            report("PASS", guarantee, "");
        } else {
            ++failed;
            report("FAIL", guarantee, failure);
        }
    } catch (const std::invalid_argument& cannot) {
        ++skipped;
        report("SKIP", guarantee, cannot.what());
    } catch (const std::exception& error) {
        ++failed;
        report("FAIL", guarantee, error.what());
    }
}

template <typename T>
T need(platform::FileResult<T> result, const std::string& what) {
    if (auto* error = std::get_if<FileError>(&result)) throw std::runtime_error(what + ": " + error->reason);
    return std::get<T>(std::move(result));
}

template <typename T>
platform::FileStatus status_of(const platform::FileResult<T>& result) {
    if (const auto* error = std::get_if<FileError>(&result)) return *error;
    return std::nullopt;
}

std::string last_error() { return "Win32 error " + std::to_string(GetLastError()); }

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(platform::path_to_utf8(entry.path().filename()));
    return names;
}

// Makes `link` a junction (mount point) to the directory `target`, as
// `mklink /J` does; throws invalid_argument where the file system makes none.
void make_junction(const fs::path& link, const fs::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) throw std::runtime_error("cannot make " + link.string());
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
    const std::wstring print = fs::absolute(target).native();
    // REPARSE_DATA_BUFFER's mount point form: the two names one after the
    // other, each ending in a null.
    struct MountPoint {
        DWORD tag;
        WORD data_length;
        WORD reserved;
        WORD substitute_offset, substitute_length, print_offset, print_length;
        WCHAR names[1];
    };
    std::wstring names = substitute + L'\0' + print + L'\0';
    std::string buffer(offsetof(MountPoint, names) + names.size() * sizeof(wchar_t), '\0');
    auto* point = reinterpret_cast<MountPoint*>(buffer.data());
    point->tag = IO_REPARSE_TAG_MOUNT_POINT;
    point->data_length = static_cast<WORD>(buffer.size() - 8);
    point->substitute_offset = 0;
    point->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    point->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    point->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + offsetof(MountPoint, names), names.data(), names.size() * sizeof(wchar_t));
    HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = dir != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
    const std::string why = last_error();
    if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
    if (!made) {
        RemoveDirectoryW(link.c_str());
        throw std::invalid_argument("this file system makes no junction (" + why + ")");
    }
}

// A scratch folder: data/ with a few entries, and outside/ that nothing done
// in data/ may touch.
struct Scratch {
    fs::path root;
    fs::path data() const { return root / "data"; }
    fs::path outside() const { return root / "outside"; }

    explicit Scratch(const fs::path& base) : root(base / ("vesk-probe-" + std::to_string(GetCurrentProcessId()))) {
        fs::create_directories(outside());
        fs::create_directories(data());
        write_bytes(outside() / "secret", "outside");
    }
    // The outside folder as it was made: its one file, with its bytes.
    std::string outside_changed() const {
        const auto names = names_in(outside());
        if (names != std::set<std::string>{"secret"}) {
            std::string listed;
            for (const auto& name : names) listed += " " + name;
            return "the outside folder now holds:" + listed;
        }
        std::ifstream in(outside() / "secret", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes == "outside" ? std::string() : "the outside file now holds \"" + bytes + "\"";
    }
    ~Scratch() {
        // Through the layer, which removes junctions themselves.
        if (auto top = Directory::open(root); std::holds_alternative<Directory>(top)) {
            (void)std::get<Directory>(top).remove_tree("data");
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::string junction_entries_are_not_followed(const fs::path& base) {
    Scratch scratch(base);
    make_junction(scratch.data() / "link", scratch.outside());
    fs::create_directories(scratch.data() / "tree" / "deeper");
    make_junction(scratch.data() / "tree" / "deeper" / "link", scratch.outside());
    const Directory data = need(Directory::open(scratch.data()), "open data");
    std::string problems;
    const auto expect_link = [&](const char* what, const platform::FileStatus& status) {
        if (!status || status->kind != FileError::Kind::link)
            problems += std::string(what) + " was not refused as a link; ";
    };
    expect_link("open_dir", status_of(data.open_dir("link")));
    expect_link("make_dir", status_of(data.make_dir("link")));
    expect_link("read", status_of(data.read("link", 100)));
    for (const auto& entry : need(data.list(), "list data"))
        if (entry.name == "link" && entry.kind != platform::EntryKind::link) problems += "listed not as a link; ";
    if (auto removed = data.remove_tree("tree")) problems += "remove_tree(tree): " + removed->reason + "; ";
    if (auto removed = data.remove_file("link")) problems += "remove_file(link): " + removed->reason + "; ";
    problems += scratch.outside_changed();
    if (fs::exists(fs::symlink_status(scratch.data() / "link"))) problems += " the junction is still there";
    return problems;
}

std::string nothing_reaches_through_a_swapped_name(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    const Directory inbox = need(data.make_dir("inbox"), "make inbox");
    if (auto wrote = inbox.create_new("old-message")) return "create in the inbox: " + wrote->reason;
    // Another process renames the held inbox away and puts a junction to the
    // outside folder at its name. If the system refuses the rename, the name
    // is pinned, which holds the guarantee too, but nothing of this check ran.
    if (!MoveFileExW((scratch.data() / "inbox").c_str(), (scratch.data() / "away").c_str(), 0))
        throw std::invalid_argument("the system refused to rename the held inbox (" + last_error() +
                                    "), so its name cannot be swapped here");
    make_junction(scratch.data() / "inbox", scratch.outside());
    std::string problems;
    if (auto wrote = inbox.write_atomically("new-message", "n")) problems += "write: " + wrote->reason + "; ";
    if (auto created = inbox.create_new("created")) problems += "create: " + created->reason + "; ";
    for (const auto& entry : need(inbox.list(), "list the held inbox"))
        if (entry.name == "secret") problems += "the listing shows the outside folder; ";
    if (auto removed = inbox.remove_file("old-message")) problems += "remove: " + removed->reason + "; ";
    if (std::holds_alternative<std::string>(inbox.read("secret", 100))) problems += "read the outside file; ";
    if (!fs::exists(scratch.data() / "away" / "new-message")) problems += "the write did not land in the folder held; ";
    if (auto removed = data.remove_tree("inbox")) problems += "remove_tree: " + removed->reason + "; ";
    return problems + scratch.outside_changed();
}

std::string replaced_while_a_reader_holds_it(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    if (auto wrote = data.write_atomically("info.json", "old")) return "first write: " + wrote->reason;
    HANDLE reader = CreateFileW((scratch.data() / "info.json").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (reader == INVALID_HANDLE_VALUE) return "cannot open a reader: " + last_error();
    std::string problems;
    // The reader stays open throughout: only a POSIX rename passes here.
    if (auto wrote = data.write_atomically("info.json", "new")) problems += "replace: " + wrote->reason + "; ";
    if (need(data.read("info.json", 100), "read back") != "new" && problems.empty()) problems += "not replaced; ";
    char bytes[8] = {};
    DWORD count = 0;
    if (!ReadFile(reader, bytes, sizeof bytes, &count, nullptr) || std::string(bytes, count) != "old")
        problems += "the reader lost the file it had open; ";
    // And a removal frees the name at once while the reader holds the file.
    if (auto removed = data.remove_file("info.json")) problems += "remove: " + removed->reason + "; ";
    if (auto created = data.create_new("info.json")) problems += "the name stayed taken: " + created->reason + "; ";
    CloseHandle(reader);
    return problems;
}

std::string long_paths_work(const fs::path& base) {
    Scratch scratch(base);
    fs::path deep_path = scratch.data();
    std::string problems;
    {
        Directory deep = need(Directory::open(scratch.data()), "open data");
        for (char level : {'a', 'b', 'c'}) {
            deep = need(deep.make_dir(std::string(120, level)), "make a level");
            deep_path /= std::string(120, level);
        }
        if (auto wrote = deep.write_atomically("record", "far")) problems += "write: " + wrote->reason + "; ";
        if (auto opened = Directory::open(deep_path); std::holds_alternative<FileError>(opened))
            problems += "open by path: " + std::get<FileError>(opened).reason + "; ";
        if (const auto read = platform::read_regular_file(deep_path / "record", 100);
            !std::holds_alternative<std::string>(read) || std::get<std::string>(read) != "far")
            problems += "read_regular_file by path failed; ";
        if (!platform::canonical_path(deep_path / "record")) problems += "canonical_path by path failed; ";
        if (auto made = Directory::create(deep_path / "x" / "y"); std::holds_alternative<FileError>(made))
            problems += "create by path: " + std::get<FileError>(made).reason + "; ";
    }
    const Directory data = need(Directory::open(scratch.data()), "open data");
    if (auto removed = data.remove_tree(std::string(120, 'a'))) problems += "remove_tree: " + removed->reason + "; ";
    if (!problems.empty()) problems += "(path " + std::to_string(deep_path.native().size()) + " characters)";
    return problems;
}

std::string device_like_names_are_plain(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    const char* names[] = {"NUL", "con", "COM1.txt", "a.", "b "};
    std::string problems;
    for (const std::string name : names) {
        if (auto wrote = data.write_atomically(name, "bytes of " + name))
            problems += name + ": " + wrote->reason + "; ";
        else if (need(data.read(name, 100), "read " + name) != "bytes of " + name)
            problems += name + " read back wrong; ";
    }
    std::set<std::string> listed;
    for (const auto& entry : need(data.list(), "list data")) listed.insert(entry.name);
    for (const std::string name : names)
        if (!listed.contains(name)) problems += "\"" + name + "\" not listed; ";
    if (listed.contains("a") || listed.contains("b")) problems += "a trailing dot or blank was stripped; ";
    for (const std::string name : names)
        if (auto removed = data.remove_file(name)) problems += "remove " + name + ": " + removed->reason + "; ";
    return problems;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string no_read_fails_while_a_record_is_replaced(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    if (auto wrote = data.write_atomically("info.json", std::string(200, '0'))) return "first write: " + wrote->reason;
    std::atomic<bool> writing{true};
    std::string write_failure;
    std::thread writer([&] {
        for (int round = 0; round < 500 && write_failure.empty(); ++round)
            if (auto wrote = data.write_atomically("info.json", std::string(200, static_cast<char>('a' + round % 26))))
                write_failure = wrote->reason;
        writing = false;
    });
    int reads = 0;
    std::string problems;
    while (writing) {
        const auto read = data.read("info.json", 1000);
        ++reads;
        if (const auto* error = std::get_if<FileError>(&read)) {
            if (problems.empty()) problems = "a read failed: " + error->reason + "; ";
        } else if (const auto& bytes = std::get<std::string>(read);
                   bytes.size() != 200 || bytes.find_first_not_of(bytes[0]) != std::string::npos) {
            if (problems.empty()) problems = "a read saw a record half written; ";
        }
    }
    writer.join();
    if (!write_failure.empty()) problems += "a replace failed: " + write_failure + "; ";
    return problems.empty() ? "" : problems + "(" + std::to_string(reads) + " reads)";
}

std::string read_only_records_are_replaced_and_removed(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    const fs::path record = scratch.data() / "info.json";
    const auto make_readonly = [&] {
        if (!SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_READONLY))
            throw std::runtime_error("cannot make the record read-only: " + last_error());
    };
    std::string problems;
    write_bytes(record, "old");
    make_readonly();
    if (auto wrote = data.write_atomically("info.json", "new"))
        problems += "replace: " + wrote->reason + "; ";
    else if (file_text(record) != "new")
        problems += "not replaced; ";
    // The same while another handle reads it: only the POSIX rename gets past
    // the reader, and it must get past the attribute too.
    make_readonly();
    HANDLE reader = CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (reader == INVALID_HANDLE_VALUE) return problems + "cannot open a reader: " + last_error();
    if (auto wrote = data.write_atomically("info.json", "newer"))
        problems += "replace while read: " + wrote->reason + "; ";
    make_readonly();
    if (auto removed = data.remove_file("info.json")) problems += "remove while read: " + removed->reason + "; ";
    CloseHandle(reader);
    if (fs::exists(record)) problems += "the record is still there; ";
    return problems;
}

// A holder like a virus scanner or a backup agent: it reads the file and
// shares no deleting.
HANDLE hold_sharing_no_delete(const fs::path& path) {
    HANDLE holder =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (holder == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot hold " + platform::path_to_utf8(path) + ": " + last_error());
    return holder;
}

std::string a_holder_sharing_no_delete_is_waited_for(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    std::string problems;
    // Let go after a second: the steps wait for it.
    for (const char* step : {"remove", "replace", "move"}) {
        write_bytes(scratch.data() / "held", "old");
        HANDLE holder = hold_sharing_no_delete(scratch.data() / "held");
        std::thread release([holder] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            CloseHandle(holder);
        });
        platform::FileStatus failed;
        if (std::string(step) == "remove") failed = data.remove_file("held");
        if (std::string(step) == "replace") failed = data.write_atomically("held", "new");
        if (std::string(step) == "move") {
            failed = data.move("held", data, "moved");
            if (!failed) failed = data.remove_file("moved");
        }
        if (std::string(step) == "replace" && !failed) failed = data.remove_file("held");
        release.join();
        if (failed) problems += std::string(step) + " while held for a second: " + failed->reason + "; ";
    }
    // Held past the wait: the step fails and leaves the file as it was.
    write_bytes(scratch.data() / "held", "kept");
    HANDLE holder = hold_sharing_no_delete(scratch.data() / "held");
    const platform::FileStatus removed = data.remove_file("held");
    const platform::FileStatus replaced = data.write_atomically("held", "new");
    CloseHandle(holder);
    if (!removed) problems += "a remove passed a holder that shares no deleting; ";
    if (!replaced) problems += "a replace passed a holder that shares no deleting; ";
    if (file_text(scratch.data() / "held") != "kept") problems += "the held file changed; ";
    if (names_in(scratch.data()) != std::set<std::string>{"held"}) problems += "something was left beside it; ";
    return problems;
}

// A file that is a reparse point of a kind no filter on this machine owns,
// and no name surrogate: as a deduplicated file or a cloud placeholder is.
std::string a_reparse_point_that_is_no_link_is_a_file(const fs::path& base) {
    Scratch scratch(base);
    const fs::path file = scratch.data() / "placeholder";
    write_bytes(file, "data");
    HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "cannot open the file: " + last_error();
    // REPARSE_GUID_DATA_BUFFER with no data: a third-party tag (bit 31
    // clear), not a name surrogate (bit 29 clear).
    struct GuidReparse {
        DWORD tag;
        WORD data_length;
        WORD reserved;
        GUID guid;
    } point{0x00001234, 0, 0, {0x1b2c3d4e, 0x5f60, 0x4a7b, {0x8c, 0x9d, 0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3}}};
    DWORD returned = 0;
    const bool made =
        DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &point, sizeof point, nullptr, 0, &returned, nullptr);
    const std::string why = last_error();
    CloseHandle(handle);
    if (!made) throw std::invalid_argument("this file system or user sets no reparse point (" + why + ")");
    const Directory data = need(Directory::open(scratch.data()), "open data");
    std::string problems;
    for (const auto& entry : need(data.list(), "list data"))
        if (entry.name == "placeholder" && entry.kind != platform::EntryKind::regular)
            problems += "listed not as a regular file; ";
    if (need(data.info("placeholder"), "info").kind != platform::EntryKind::regular)
        problems += "info says it is not a regular file; ";
    // With no filter that owns the tag the system itself refuses the read
    // (kind other); the layer must never take it for a link or a directory,
    // and a read that gets in must see the file's own bytes.
    const auto read = data.read("placeholder", 100);
    if (const auto* error = std::get_if<FileError>(&read)) {
        if (error->kind != FileError::Kind::other)
            problems += "reading it was refused by the layer, not the system: " + error->reason + "; ";
    } else if (std::get<std::string>(read) != "data") {
        problems += "reading it gave other bytes; ";
    }
    if (auto removed = data.remove_file("placeholder")) problems += "remove: " + removed->reason + "; ";
    return problems;
}

// What live start does with an earlier psyche perch folder: it moves the
// folder whole, and when NTFS refuses (a handle open below it, an indexer's
// say) moves its messages one by one and removes the folder.
std::string relocation_falls_back_when_ntfs_refuses_the_move(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    {
        const Directory flat = need(data.make_dir("flat"), "make flat");
        const Directory inbox = need(flat.make_dir("inbox"), "make the flat inbox");
        for (const char* message : {"m1", "m2"})
            if (auto wrote = inbox.write_atomically(message, message)) return "write a message: " + wrote->reason;
    }
    const Directory nested = need(data.make_dir("nested"), "make nested");
    HANDLE indexer = CreateFileW((scratch.data() / "flat" / "inbox" / "m1").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (indexer == INVALID_HANDLE_VALUE) return "cannot hold a message: " + last_error();
    std::string problems;
    const platform::FileStatus moved = data.move("flat", nested, "flat");
    if (!moved) {
        CloseHandle(indexer);
        throw std::invalid_argument("the system moved the folder with a handle open below it: no fallback needed");
    }
    if (moved->kind != FileError::Kind::other)
        problems += "the refusal is not the system's own (" + moved->reason + "), so no fallback is taken; ";
    {
        const Directory flat_inbox = need(need(data.open_dir("flat"), "open flat").open_dir("inbox"), "open inbox");
        const Directory target = need(need(nested.make_dir("flat"), "make target").make_dir("inbox"), "make inbox");
        for (const auto& entry : need(flat_inbox.list(), "list the flat inbox"))
            if (auto failed = flat_inbox.move(entry.name, target, entry.name))
                problems += "move " + entry.name + ": " + failed->reason + "; ";
    }
    if (auto removed = data.remove_tree("flat")) problems += "remove the flat folder: " + removed->reason + "; ";
    CloseHandle(indexer);
    if (names_in(scratch.data() / "nested" / "flat" / "inbox") != std::set<std::string>{"m1", "m2"})
        problems += "not every message arrived; ";
    if (fs::exists(scratch.data() / "flat")) problems += "the flat folder is still there; ";
    return problems;
}

// A folder move NTFS refuses while an indexer holds a file below it waits for
// the indexer to let go, as a step waits for a holder that shares no deleting.
std::string a_folder_move_waits_for_a_handle_below_it(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    {
        const Directory flat = need(data.make_dir("flat"), "make flat");
        if (auto wrote = flat.write_atomically("m1", "m1")) return "write a message: " + wrote->reason;
    }
    const Directory nested = need(data.make_dir("nested"), "make nested");
    HANDLE indexer = CreateFileW((scratch.data() / "flat" / "m1").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (indexer == INVALID_HANDLE_VALUE) return "cannot hold a message: " + last_error();
    std::thread release([indexer] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        CloseHandle(indexer);
    });
    const platform::FileStatus moved = data.move("flat", nested, "flat");
    release.join();
    if (moved) return "the move did not wait for a handle closed after a second: " + moved->reason;
    if (names_in(scratch.data() / "nested" / "flat") != std::set<std::string>{"m1"})
        return "the folder moved without its file";
    return "";
}

// Directory::sync opens the folder again to flush it: the system refuses a
// flush through a handle that may only list the folder (it needs write or
// append access, FILE_ADD_FILE or FILE_ADD_SUBDIRECTORY on a folder), and
// grants FILE_ADD_FILE to an ordinary user in a folder of their own.
std::string a_folder_is_flushed_by_its_owner(const fs::path& base) {
    Scratch scratch(base);
    const Directory data = need(Directory::open(scratch.data()), "open data");
    if (auto created = data.create_new("entry")) return "create: " + created->reason;
    std::string problems;
    HANDLE listing = CreateFileW(scratch.data().c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (listing == INVALID_HANDLE_VALUE) return "cannot open the folder to list it: " + last_error();
    if (FlushFileBuffers(listing) || GetLastError() != ERROR_ACCESS_DENIED)
        problems += "a flush through a listing handle was not refused as access denied (" + last_error() +
                    "): the rule the flush is written to is not this system's; ";
    CloseHandle(listing);
    if (auto synced = data.sync()) problems += "sync: " + synced->reason + "; ";
    return problems;
}

// The words that make this program a child for the console check below.
constexpr wchar_t kConsoleWord[] = L"--console-child";

// In the child: UTF-8 written to the console is shown as the characters it
// spells, and a typed line is read as UTF-8. Writes what it found to `report`.
int console_child(const fs::path& report) {
    platform::use_binary_standard_streams();
    std::string found;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO at{};
    if (!GetConsoleScreenBufferInfo(out, &at)) found += "no screen buffer (" + last_error() + "); ";
    DWORD written = 0;
    const std::string text = "\xC3\xBCn\xC3\xAF \xE6\x97\xA5";  // "ünï 日"
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    wchar_t cells[8] = {};
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, cells, 5, at.dwCursorPosition, &read);
    std::printf("\n");
    if (std::wstring(cells, read).substr(0, 4) != L"\u00FCn\u00EF ") found += "UTF-8 was shown garbled; ";
    char typed[64];
    const auto got = platform::read_standard_input(typed, sizeof typed);
    if (!got || std::string(typed, *got) != "\xC3\xBC\r\n") found += "the typed line was not read as UTF-8; ";
    std::ofstream(report, std::ios::binary) << (found.empty() ? "ok" : found);
    return 0;
}

std::string the_console_shows_and_reads_utf8(const fs::path& base) {
    Scratch scratch(base);
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        throw std::invalid_argument("standard input and output are not a console: run the probe in a console window");
    const UINT own = GetConsoleOutputCP();
    // The line the child reads, as keys typed: "ü", Enter, then Ctrl+Z and Enter.
    std::vector<INPUT_RECORD> keys;
    for (const wchar_t key : {L'\u00FC', L'\r', L'\x1A', L'\r'}) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = TRUE;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.uChar.UnicodeChar = key;
        record.Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
        keys.push_back(record);
    }
    DWORD put = 0;
    if (!WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), keys.data(), static_cast<DWORD>(keys.size()), &put))
        return "cannot type into the console: " + last_error();
    const auto self = platform::current_exe();
    if (!self) return "cannot find this program";
    platform::LaunchRequest child;
    child.program = *self;
    child.args = {platform::path_to_utf8(fs::path(kConsoleWord)), platform::path_to_utf8(scratch.data() / "report")};
    const auto ran = platform::run_inheriting(child);
    if (const auto* error = std::get_if<platform::LaunchError>(&ran)) return "the child did not run: " + error->message;
    std::string problems = file_text(scratch.data() / "report");
    if (problems == "ok") problems.clear();
    if (GetConsoleOutputCP() != own) problems += "the console did not get its own code page back; ";
    return problems;
}

// The word that makes this program a child that waits a little and ends, for
// the detached starts below.
constexpr wchar_t kWaitWord[] = L"--wait-a-little";

// A detached start leaves the job its starter runs in when the job lets it,
// and starts inside the job when the job forbids leaving (CreateProcessW then
// says "access denied"): never not at all. Run last: it puts this process in
// two jobs, which it cannot leave.
std::string a_detached_start_leaves_a_job_only_when_let(const fs::path& base) {
    Scratch scratch(base);
    BOOL in_a_job = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &in_a_job);
    if (in_a_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION own{};
        if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &own, sizeof own, nullptr) ||
            !(own.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK))
            throw std::invalid_argument(
                "this probe runs in a job that forbids leaving it; run it from a plain console");
    }
    const auto self = platform::current_exe();
    if (!self) return "cannot find this program";
    platform::LaunchRequest child;
    child.program = *self;
    child.args = {platform::path_to_utf8(fs::path(kWaitWord))};
    // Whether the child started detached is in `job`, or why that is unknown.
    const auto started_inside = [&](HANDLE job) -> std::variant<bool, std::string> {
        const auto started = platform::spawn_detached(child, scratch.data() / "child.log");
        if (const auto* error = std::get_if<platform::LaunchError>(&started))
            return "the start failed: " + error->message;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     static_cast<DWORD>(std::get<platform::ProcessId>(started)));
        if (!process) return "cannot open the child: " + last_error();
        BOOL inside = FALSE;
        const bool asked = IsProcessInJob(process, job, &inside);
        const std::string why = last_error();
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
        if (!asked) return "cannot ask whether the child is in the job: " + why;
        return inside != FALSE;
    };
    const auto job_with = [](DWORD flags) {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = flags;
        if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return job;
    };
    std::string problems;
    HANDLE letting = job_with(JOB_OBJECT_LIMIT_BREAKAWAY_OK);
    if (!letting || !AssignProcessToJobObject(letting, GetCurrentProcess()))
        throw std::invalid_argument("this process cannot be put in a job here (" + last_error() + ")");
    const auto first = started_inside(letting);
    if (const auto* why = std::get_if<std::string>(&first))
        problems += "from a job that lets it go: " + *why + "; ";
    else if (std::get<bool>(first))
        problems += "it stayed in a job that lets it go; ";
    HANDLE holding = job_with(0);
    if (!holding || !AssignProcessToJobObject(holding, GetCurrentProcess()))
        throw std::invalid_argument("this system nests no jobs (" + last_error() + ")");
    const auto second = started_inside(holding);
    if (const auto* why = std::get_if<std::string>(&second))
        problems += "from a job that forbids leaving: " + *why + "; ";
    else if (!std::get<bool>(second))
        problems += "it left a job that forbids leaving; ";
    CloseHandle(letting);
    CloseHandle(holding);
    return problems;
}

// The folder argument as the user typed it: from the wide command line,
// which holds any name, where main's argv holds the ANSI code page's form.
fs::path folder_argument() {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return fs::temp_directory_path();
    if (count > 2 && std::wcscmp(words[1], kConsoleWord) == 0) {
        const fs::path report = words[2];
        LocalFree(words);
        std::exit(console_child(report));
    }
    if (count > 1 && std::wcscmp(words[1], kWaitWord) == 0) {
        // A child of the detached starts: it waits to be asked about and ends.
        LocalFree(words);
        Sleep(10000);
        std::exit(0);
    }
    const fs::path folder = count > 1 ? fs::path(words[1]) : fs::temp_directory_path();
    LocalFree(words);
    return folder;
}

}  // namespace

int main() {
    const fs::path base = folder_argument();
    std::printf("vesk directory probe in %s\n", platform::path_to_utf8(base).c_str());
    const struct {
        const char* guarantee;
        std::string (*run)(const fs::path&);
    } checks[] = {
        {"a junction at an entry is refused or removed itself, never followed (open, list, read, remove_tree)",
         junction_entries_are_not_followed},
        {"a held directory renamed away and replaced by a junction: write, list, read and remove stay in it",
         nothing_reaches_through_a_swapped_name},
        {"a record is replaced, and removed, while another handle reads it", replaced_while_a_reader_holds_it},
        {"paths longer than MAX_PATH work below a directory and by path", long_paths_work},
        {"\"NUL\", \"con\", \"COM1.txt\", \"a.\", \"b \" are plain files of their own names",
         device_like_names_are_plain},
        {"a reader opening a record while it is replaced always gets in and sees a whole record",
         no_read_fails_while_a_record_is_replaced},
        {"a read-only record is replaced and removed, also while another handle reads it",
         read_only_records_are_replaced_and_removed},
        {"a holder that shares no deleting is waited for; held past the wait, the step fails and changes nothing",
         a_holder_sharing_no_delete_is_waited_for},
        {"a reparse point that is no junction or symbolic link is listed, read and removed as a file",
         a_reparse_point_that_is_no_link_is_a_file},
        {"a perch folder NTFS refuses to move (a handle open below it) is moved message by message",
         relocation_falls_back_when_ntfs_refuses_the_move},
        {"a folder move refused while a handle is open below it waits for the handle to close",
         a_folder_move_waits_for_a_handle_below_it},
        {"a folder's entries are flushed by its owner through a handle that may add to it (Directory::sync)",
         a_folder_is_flushed_by_its_owner},
        {"UTF-8 written to a console shows as what it spells, a typed line is read as UTF-8, and the console gets "
         "its code page back",
         the_console_shows_and_reads_utf8},
        // Last: it leaves this process in two jobs.
        {"a detached start leaves a job that lets it go and starts inside one that forbids leaving",
         a_detached_start_leaves_a_job_only_when_let},
    };
    for (const auto& one : checks) check(one.guarantee, [&] { return one.run(base); });
    if (failed) return 1;
    return skipped ? 2 : 0;
}
