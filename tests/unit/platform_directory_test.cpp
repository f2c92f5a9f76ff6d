// platform::Directory: what lies in a folder is reached without following a
// link, read only when it is a regular file of bounded size, and written
// without litter; and the printable form of text shown to a person.

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/fixtures.hpp"
#include "support/scratch_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Directory;
using platform::EntryKind;
using platform::FileError;
using Kind = FileError::Kind;
using namespace test_support;

// The value; a failure stops the test with the reason.
template <typename T>
T value_of(platform::FileResult<T> result) {
    if (auto* error = std::get_if<FileError>(&result)) throw std::runtime_error(error->reason);
    return std::get<T>(std::move(result));
}

// How an operation ended: "ok" or the kind of its error.
std::string outcome(const platform::FileStatus& status) {
    if (!status) return "ok";
    switch (status->kind) {
        case Kind::not_found: return "not_found";
        case Kind::link: return "link";
        case Kind::wrong_kind: return "wrong_kind";
        case Kind::too_large: return "too_large";
        case Kind::exists: return "exists";
        case Kind::timed_out: return "timed_out";
        case Kind::other: return "other: " + status->reason;
    }
    return "?";
}
template <typename T>
std::string outcome(const platform::FileResult<T>& result) {
    if (const auto* error = std::get_if<FileError>(&result)) return outcome(platform::FileStatus(*error));
    return "ok";
}

// Every path under `root` with the bytes of each file.
std::set<std::string> snapshot(const fs::path& root) {
    std::set<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        seen.insert(platform::path_to_utf8(fs::relative(entry.path(), root)) + "=" +
                    (entry.is_regular_file() ? read_file(entry.path()) : "<dir>"));
    return seen;
}

// A data folder beside an outside folder that links in the data folder name.
class DirectoryTest : public testing::Test {
protected:
    DirectoryTest() : dir(lay_folders()) {}

    Directory lay_folders() const {
        make_dirs(data() / "dir");
        make_dirs(outside() / "outdir");
        write_file(data() / "file", "inside");
        write_file(outside() / "secret", "outside");
        write_file(outside() / "outdir" / "kept", "outside too");
        return value_of(Directory::open(data()));
    }

    fs::path data() const { return scratch_.path() / "data"; }
    fs::path outside() const { return scratch_.path() / "outside"; }

    // Links the name in the data folder to `target`; false where the system
    // makes none (Windows without the privilege, wine).
    bool link(const char* name, const fs::path& target) {
        std::error_code error;
        if (fs::is_directory(target))
            fs::create_directory_symlink(target, data() / name, error);
        else
            fs::create_symlink(target, data() / name, error);
        return !error;
    }

    ScratchDir scratch_;
    Directory dir;
};

TEST_F(DirectoryTest, NeverFollowsALinkOrWaitsOnASpecialFile) {
    // Wine, and Windows without the privilege, make no symbolic links: there
    // only the rows without one run.
    const bool links = link("to-file", outside() / "secret") && link("to-dir", outside() / "outdir") &&
                       link("dangling", outside() / "created-through-link");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((data() / "fifo").c_str(), 0600), 0);
#endif
    const auto before = snapshot(outside());

    using Operation = std::function<std::string(const std::string&)>;
    const std::pair<const char*, Operation> operations[] = {
        {"read", [&](const std::string& name) { return outcome(dir.read(name, 1024)); }},
        {"open_dir", [&](const std::string& name) { return outcome(dir.open_dir(name)); }},
        {"make_dir", [&](const std::string& name) { return outcome(dir.make_dir(name)); }},
        {"create_file", [&](const std::string& name) { return outcome(dir.create_file(name)); }},
        {"open_append", [&](const std::string& name) { return outcome(dir.open_append(name)); }},
        {"lock", [&](const std::string& name) { return outcome(dir.lock(name, 0ms)); }},
    };
    struct Entry {
        const char* name;
        const char* read;  // and create_file, open_append, lock: the same for every file operation
        const char* open_dir;
        bool is_link;
    };
    const Entry entries[] = {
        {"file", "ok", "wrong_kind", false},         {"dir", "wrong_kind", "ok", false},
        {"to-file", "link", "link", true},           {"to-dir", "link", "link", true},
        {"dangling", "link", "link", true},
#ifndef _WIN32
        {"fifo", "wrong_kind", "wrong_kind", false},
#endif
    };
    for (const auto& entry : entries) {
        if (entry.is_link && !links) continue;
        for (const auto& [operation, run] : operations) {
            const bool on_dirs = std::string_view(operation) == "open_dir" || std::string_view(operation) == "make_dir";
            EXPECT_EQ(run(entry.name), on_dirs ? entry.open_dir : entry.read) << operation << " " << entry.name;
        }
    }
    if (!links) GTEST_SKIP() << "this system makes no symbolic links; the rows without one passed";
    // Replacing, listing and removing act on the link itself.
    EXPECT_EQ(outcome(dir.write_atomically("to-file", "new")), "ok");
    EXPECT_EQ(read_file(data() / "to-file"), "new");
    const auto listed = value_of(dir.list());
    for (const auto& entry : listed) {
        if (entry.name == "to-dir" || entry.name == "dangling") {
            EXPECT_EQ(entry.kind, EntryKind::link) << entry.name;
        }
    }
    EXPECT_EQ(outcome(dir.remove_file("to-dir")), "ok");
    EXPECT_EQ(outcome(dir.remove_tree("dangling")), "ok");
    EXPECT_EQ(snapshot(outside()), before);
    EXPECT_FALSE(fs::exists(outside() / "created-through-link"));
}

TEST_F(DirectoryTest, RemovingATreeRemovesLinksInsideItButNothingTheyName) {
    make_dirs(data() / "tree" / "deeper");
    write_file(data() / "tree" / "deeper" / "f", "x");
    std::error_code error;
    fs::create_directory_symlink(outside() / "outdir", data() / "tree" / "deeper" / "out", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links";
    const auto before = snapshot(outside());
    EXPECT_EQ(outcome(dir.remove_tree("tree")), "ok");
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "tree")));
    EXPECT_EQ(snapshot(outside()), before);
}

TEST_F(DirectoryTest, ReadsAreBoundedAndMovesNeverReplace) {
    write_file(data() / "big", std::string(4096, 'x'));
    EXPECT_EQ(outcome(dir.read("big", 4095)), "too_large");
    EXPECT_EQ(value_of(dir.read("big", 4096)).size(), 4096U);
    EXPECT_EQ(outcome(dir.read("missing", 10)), "not_found");

    EXPECT_EQ(outcome(dir.move("big", dir, "file")), "exists");
    EXPECT_EQ(read_file(data() / "file"), "inside");
    EXPECT_EQ(read_file(data() / "big").size(), 4096U);
    EXPECT_EQ(outcome(dir.move("big", dir, "moved")), "ok");
}

TEST_F(DirectoryTest, ALockExcludesEveryOtherHolderUntilReleased) {
    {
        auto held = dir.lock("perch.lock", 0ms);
        ASSERT_EQ(outcome(held), "ok");
        EXPECT_EQ(outcome(dir.lock("perch.lock", 50ms)), "timed_out");
    }
    EXPECT_EQ(outcome(dir.lock("perch.lock", 0ms)), "ok");
}

TEST_F(DirectoryTest, AtomicWritesClearTheTemporariesOfWritersThatAreGone) {
    // Process ids no process has, and this process's own (a write in progress).
    const std::string gone = ".state.00000000000000000001-4000000000-0.tmp";
    const std::string live = ".state.00000000000000000001-" + std::to_string(platform::current_pid()) + "-0.tmp";
    write_file(data() / gone, "half");
    write_file(data() / live, "half");
    EXPECT_EQ(outcome(dir.write_atomically("state", "whole")), "ok");
    EXPECT_EQ(read_file(data() / "state"), "whole");
    EXPECT_FALSE(fs::exists(data() / gone));
    EXPECT_TRUE(fs::exists(data() / live));
    std::size_t temporaries = 0;
    for (const auto& entry : fs::directory_iterator(data())) temporaries += entry.path().extension() == ".tmp" ? 1 : 0;
    EXPECT_EQ(temporaries, 1U) << "a write leaves no temporary of its own";
}

TEST_F(DirectoryTest, ReservedAndTrailingDotNamesArePlainEntries) {
    // Win32 paths turn these into devices or strip the dot ("a." is "a");
    // an entry of a Directory is the name itself on every system.
    const char* names[] = {"NUL", "con", "COM1.txt", "nul.x", "a.", "b "};
    for (const std::string name : names) {
        EXPECT_EQ(outcome(dir.create_new(name)), "ok") << name;
        EXPECT_EQ(outcome(dir.create_new(name)), "exists") << name;
        EXPECT_EQ(outcome(dir.write_atomically(name, "bytes of " + name)), "ok") << name;
        EXPECT_EQ(value_of(dir.read(name, 100)), "bytes of " + name) << name;
        EXPECT_EQ(value_of(dir.info(name)).kind, EntryKind::regular) << name;
    }
    std::set<std::string> listed;
    for (const auto& entry : value_of(dir.list())) listed.insert(entry.name);
    for (const std::string name : names) EXPECT_TRUE(listed.contains(name)) << name;
    EXPECT_FALSE(listed.contains("a")) << "the trailing dot was stripped";
    EXPECT_FALSE(listed.contains("b")) << "the trailing blank was stripped";
    for (const std::string name : names) {
        EXPECT_EQ(outcome(dir.remove_file(name)), "ok") << name;
        EXPECT_EQ(value_of(dir.info(name)).kind, EntryKind::missing) << name;
    }
    EXPECT_EQ(outcome(dir.create_new("dir")), "exists") << "a directory takes the name too";
}

#ifdef _WIN32
TEST_F(DirectoryTest, NamesThatAreNotOneEntryAreRefused) {
    // A separator would reach below through a link the native open follows
    // on the way, and "file:x" would open a stream of "file".
    for (const char* name : {"", ".", "..", "dir/file", "dir\\file", "file:x"}) {
        EXPECT_NE(outcome(dir.read(name, 100)), "ok") << name;
        EXPECT_NE(outcome(dir.create_new(name)), "ok") << name;
    }
    EXPECT_FALSE(fs::exists(data() / "dir" / "file"));
}
#endif

TEST_F(DirectoryTest, PathsLongerThanTheWin32LimitWork) {
    // Four levels of 100 characters: past MAX_PATH (260) wherever the
    // scratch folder is.
    fs::path deep_path = data();
    {
        Directory deep = value_of(Directory::open(data()));
        for (char level : {'a', 'b', 'c', 'd'}) {
            const std::string name(100, level);
            deep = value_of(deep.make_dir(name));
            deep_path /= name;
        }
        ASSERT_GT(deep_path.native().size(), 300U);
        EXPECT_EQ(outcome(deep.write_atomically("record", "far down")), "ok");
        EXPECT_EQ(value_of(deep.read("record", 100)), "far down");
        EXPECT_EQ(value_of(deep.list()).size(), 1U);
        // Opened and created by the path too, which is not taken for missing.
        EXPECT_EQ(value_of(value_of(Directory::open(deep_path)).read("record", 100)), "far down");
        EXPECT_EQ(outcome(Directory::create(deep_path / std::string(100, 'e') / "f")), "ok");
    }
    // Closed first: where the system has no POSIX deletes (wine), a held
    // directory stays until its holder lets go, and so does its parent.
    EXPECT_EQ(outcome(dir.remove_tree(std::string(100, 'a'))), "ok");
    EXPECT_EQ(value_of(dir.info(std::string(100, 'a'))).kind, EntryKind::missing);
}

TEST_F(DirectoryTest, AListingOfManyBatchesHasEveryEntryOnce) {
    // Long names fill the system's listing buffer after a few dozen entries.
    std::set<std::string> made;
    for (int i = 0; i < 400; ++i) {
        const std::string name = std::to_string(1000 + i) + std::string(150, 'n');
        write_file(data() / "dir" / name, "");
        made.insert(name);
    }
    const Directory many = value_of(dir.open_dir("dir"));
    std::set<std::string> listed;
    for (const auto& entry : value_of(many.list())) {
        EXPECT_TRUE(listed.insert(entry.name).second) << "listed twice: " << entry.name;
        EXPECT_EQ(entry.kind, EntryKind::regular) << entry.name;
    }
    EXPECT_EQ(listed, made);
}

#ifndef _WIN32
TEST_F(DirectoryTest, NamesThatAreNotUtf8SurviveAListing) {
    const std::string name = "caf\xe9.msg";  // Latin-1, not UTF-8
    write_file(data() / name, "bytes");
    bool found = false;
    for (const auto& entry : value_of(dir.list())) {
        if (entry.name != name) continue;
        found = true;
        EXPECT_EQ(value_of(dir.read(entry.name, 100)), "bytes");
    }
    EXPECT_TRUE(found);
}
#endif

TEST(PrintableText, EscapesWhatCouldAddALineOrDriveATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/u/.zel/veskery/a-b.c_d", "/home/u/.zel/veskery/a-b.c_d"},
        {R"(C:\Users\u\vesk.exe)", R"(C:\Users\u\vesk.exe)"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
        {"a\nHANDOFF_BUBBLE:x", "a\\nHANDOFF_BUBBLE:x"},
        {"\x1b[2J\r\t\x7f", "\\x1b[2J\\r\\t\\x7f"},
        {"nel\xc2\x85|ls\xe2\x80\xa8|", "nel\\xc2\\x85|ls\\xe2\\x80\\xa8|"},
        {"bad\xff\xe2\x80", "bad\\xff\\xe2\\x80"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(platform::printable_text(raw), shown);
}

}  // namespace
