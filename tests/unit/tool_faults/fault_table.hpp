// The fault table of the stand-in vesk, tried as a hostile user would: links
// and special files where files are expected, huge or deeply nested input,
// output that cannot be written, two commands at once, a kill in the middle.
// One row per fault found that way, in one file per family
// (*_test.cpp beside this header). Each row lays its fixture in a fresh home
// beside a folder of the user's that no row may change, runs the built tool
// under the stand-in's run limit (a regression fails its row instead of
// hanging the run) and checks the sound outcome.

#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/event_lines.hpp"
#include "support/eventually.hpp"
#include "support/fixture_texts.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/live_agent_stop.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in_home.hpp"
#include "support/stand_in_output.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"
#include "support/tree_snapshot.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tool_faults {

using namespace test_support;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// What a row needs of the system beyond files and processes.
enum class Needs {
    nothing,
    links,  // symbolic links (not under wine, nor on Windows without the privilege)
    posix,  // FIFOs, signals, byte-string file names, /dev/full, a shell
};

inline std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The file a send's "SENT:ID NAME" line names; empty when it said none.
inline std::string sent_name(const ToolOutput& out) {
    const std::string said = out.stdout_text();
    const auto at = said.find("SENT:");
    const auto space = at == std::string::npos ? at : said.find(' ', at);
    if (space == std::string::npos) return {};
    return said.substr(space + 1, said.find_first_of("\r\n", space) - space - 1);
}

// How many entries `dir` holds; none when it does not exist.
inline std::size_t files_in(const fs::path& dir) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

#ifndef _WIN32
// A small file system of the row's own, whose inodes can be used up: a full
// disk on demand. Needs the power to mount (root, as in CI).
class SmallDisk {
public:
    explicit SmallDisk(fs::path at) : at_(std::move(at)) {
        make_dirs(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=8m,nr_inodes=400") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& path() const { return at_; }

    // Takes every inode but `spare`.
    void fill(int spare) {
        make_dirs(at_ / "filler");
        int made = 0;
        for (;; ++made) {
            const int fd = ::open((at_ / "filler" / std::to_string(made)).c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd < 0) break;
            ::close(fd);
        }
        for (int i = 0; i < spare && i < made; ++i) fs::remove(at_ / "filler" / std::to_string(made - 1 - i));
    }
    // Takes the space of the disk but about `spare` bytes.
    void fill_space(std::size_t spare) {
        const fs::path filler = at_ / "space-filler";
        const int fd = ::open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0) return;
        const std::string block(4096, '\0');
        off_t size = 0;
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 4096;
        (void)::ftruncate(fd, size > static_cast<off_t>(spare) ? size - static_cast<off_t>(spare) : 0);
        ::close(fd);
    }
    void free() {
        fs::remove_all(at_ / "filler");
        fs::remove(at_ / "space-filler");
    }

private:
    fs::path at_;
    bool mounted_ = false;
};
#endif

// The fixture of one row: the stand-in's home beside a folder of the user's
// (stand_in_home.hpp), and what the rows lay and run in it.
class Hostile : public StandInHome {
public:
    // A registered perch `id` with an empty inbox, as a poll leaves it.
    fs::path registered_perch(std::string_view id) const {
        const ToolOutput out = run({"poll", id, "--once", "--pulse-interval", "0"});
        EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
        return veskery() / platform::path_from_utf8(id);
    }

    // `send target` with `body` as its standard input, read from a file in the home.
    ToolOutput send(std::string_view target, const std::string& body) const {
        const fs::path input = home() / fmt::format("body-{}", bodies_++);
        write_file(input, body);
        return run(vesk().input_file(input).args({"send", target}));
    }

    static void link(const fs::path& at, const fs::path& target) {
        std::error_code error;
        fs::remove_all(at, error);
        if (fs::is_directory(target))
            fs::create_directory_symlink(target, at, error);
        else
            fs::create_symlink(target, at, error);
        ASSERT_FALSE(error) << "cannot link " << text_of(at) << ": " << error.message();
    }

#ifndef _WIN32
    // The command run without the power to read every file. Root has it, so
    // for the rows about a file one may not read, a run as root drops the two
    // capabilities that grant it (from its bounding set, so the tool has them
    // neither) and is held to the permission bits like anyone else.
    static ToolCommand without_reading_everything(const ToolCommand& command) {
        if (::geteuid() != 0) return command;
        return through("/usr/bin/setpriv", {"--bounding-set=-dac_override,-dac_read_search", "--"}, command);
    }

    // The stand-in run through sh: `script`, "$0" naming the stand-in.
    ToolCommand shell_command(std::string_view script) const { return through("/bin/sh", {"-c", script}, vesk()); }
    ToolOutput shell(std::string_view script) const { return run(shell_command(script)); }

    // `command` run by a tool that traces it or sets its clock (strace,
    // faketime), with `words`. A sanitizer's leak check cannot run under
    // ptrace, and its runtime must come first among preloaded libraries:
    // both are told to stand aside there, so a sanitized build's traced run
    // fails for what it does, never for being traced.
    static ToolCommand under(const fs::path& tracer, std::initializer_list<std::string_view> words,
                             const ToolCommand& command) {
        return through(tracer, words, command).env("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
    }

    // `program` with `words`, then `command`'s program and words, in
    // `command`'s environment.
    static ToolCommand through(const fs::path& program, std::initializer_list<std::string_view> words,
                               const ToolCommand& command) {
        ToolCommand outer(program);
        outer.args(words).arg(text_of(command.request().program)).args(command.request().args);
        for (const auto& [name, value] : command.request().env_overrides) outer.env(name, value);
        if (!command.request().input_file.empty()) outer.input_file(command.request().input_file);
        return outer.timeout(kStandInRunLimit);
    }
#endif

private:
    mutable int bodies_ = 0;
};

#ifndef _WIN32
// strace, when it is installed and may trace here: rows that kill, fail or
// hold the stand-in at one of its calls skip without it.
inline std::optional<fs::path> usable_strace() {
    fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) return std::nullopt;
    ToolCommand probe(strace);
    probe.args({"-o", "/dev/null", "true"}).timeout(kStandInRunLimit);
    const auto ran = probe.try_output();
    const auto* out = std::get_if<ToolOutput>(&ran);
    if (!out || out->exit_code() != 0) return std::nullopt;
    return strace;
}
#endif

// Runs `commands` at the same moment, each on a thread of its own, and
// returns what each did.
inline std::vector<ToolOutput> all_at_once(const std::vector<ToolCommand>& commands) {
    std::vector<std::optional<ToolOutput>> outputs(commands.size());
    std::atomic<std::size_t> waiting{commands.size()};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() != 0) std::this_thread::yield();  // a common start, not a timing
            auto out = commands[i].try_output();
            if (auto* done = std::get_if<ToolOutput>(&out)) outputs[i] = std::move(*done);
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<ToolOutput> done;
    for (auto& out : outputs) {
        EXPECT_TRUE(out.has_value()) << "a launch failed";
        if (out) done.push_back(std::move(*out));
    }
    return done;
}

// One row of the table: its name (the test's), what it needs of the system,
// and its check, run with a fresh fixture.
struct FaultRow {
    const char* name;
    Needs needs;
    void (*check)(Hostile&);
};

// How GoogleTest shows a row in its reports: by name.
inline void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class ToolFault : public testing::TestWithParam<FaultRow> {};

// A row's test name: the row's own.
inline std::string row_name(const testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

}  // namespace tool_faults
