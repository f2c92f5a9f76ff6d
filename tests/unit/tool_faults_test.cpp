// The stand-in vesk tried as a hostile user would: links and special files
// where files are expected, huge or deeply nested input, output that cannot
// be written, two commands at once, a kill in the middle. One table, one row
// per fault found that way. Each row lays its fixture in a fresh home beside
// a folder of the user's that no row may change, runs the built tool under a
// time limit (a regression fails its row instead of hanging the run) and
// checks the sound outcome.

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

using namespace test_support;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in built here, whatever tool the integration suite is pointed at.
const fs::path kStandIn = platform::path_from_utf8(VESK_STAND_IN);
#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// Far above what any run needs; only a run that hangs reaches it.
constexpr auto kRunLimit = 20s;

// What a row needs of the system beyond files and processes.
enum class Needs {
    nothing,
    links,  // symbolic links (not under wine, nor on Windows without the privilege)
    posix,  // FIFOs, signals, byte-string file names, /dev/full, a shell
};

std::string text_of(const fs::path& path) { return platform::path_to_utf8(path); }

// Standard output with Windows' text-mode line ends turned back into "\n".
std::string out_lines(const ToolOutput& out) {
    std::string text = out.stdout_text();
    std::erase(text, '\r');
    return text;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// How many entries `dir` holds; none when it does not exist.
std::size_t files_in(const fs::path& dir) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

// The "file" of every EVENT line on standard output, in order.
std::vector<std::string> delivered_files(const ToolOutput& out) { return event_files(out_lines(out)); }

std::optional<std::uint64_t> record_pid(const fs::path& info) {
    const auto record = json::Document::parse(read_file(info));
    const auto pid = record ? record->root().member("pid") : std::nullopt;
    return pid ? pid->as_unsigned() : std::nullopt;
}

// Writes a message into `inbox` the way `send` does: under a hidden name,
// then renamed into place, so no listener sees half of it.
void place_message(const fs::path& inbox, const std::string& name, const std::string& body) {
    write_file(inbox / ("." + name), body);
    fs::rename(inbox / ("." + name), inbox / name);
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
    void free() { fs::remove_all(at_ / "filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
};
#endif

// The fixture of one row: a home for the tool and, beside it, a folder of
// the user's with files and a sub-folder in it.
class Hostile {
public:
    Hostile() {
        write_file(outside() / "precious.txt", "the user's own words");
        make_dirs(outside() / "folder" / "deeper");
        write_file(outside() / "folder" / "a.msg", "not a message for vesk");
        write_file(outside() / "folder" / "deeper" / "b.txt", "kept");
    }

    const fs::path& home() const { return home_.path(); }
    fs::path vk() const { return veskery_path(home()); }
    const fs::path& outside() const { return outside_.path(); }

    ToolCommand vesk() const { return command_in_home(kStandIn, home()).timeout(kRunLimit); }

    // Runs the command to its end; one that hung fails the row.
    static ToolOutput run(const ToolCommand& command) {
        const ToolOutput out = command.output("failed to run the stand-in");
        EXPECT_FALSE(out.killed_at_limit())
            << fmt::format("{}", fmt::join(command.request().args, " ")) << " hung; stderr: " << out.stderr_text();
        return out;
    }
    ToolOutput run(std::initializer_list<std::string_view> words) const {
        ToolCommand command = vesk();
        command.args(words);
        return run(command);
    }

    // A registered perch `id` with an empty inbox, as a poll leaves it.
    fs::path registered_perch(std::string_view id) const {
        const ToolOutput out = run({"poll", id, "--once", "--pulse-interval", "0"});
        EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
        return vk() / platform::path_from_utf8(id);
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

    // `program` with `words`, then `command`'s program and words, in
    // `command`'s environment.
    static ToolCommand through(const fs::path& program, std::initializer_list<std::string_view> words,
                               const ToolCommand& command) {
        ToolCommand outer(program);
        outer.args(words).arg(text_of(command.request().program)).args(command.request().args);
        for (const auto& [name, value] : command.request().env_overrides) outer.env(name, value);
        return outer.timeout(kRunLimit);
    }
#endif

private:
    ScratchDir home_ = setup_home();
    ScratchDir outside_;
};

// Runs `commands` at the same moment, each on a thread of its own, and
// returns what each did.
std::vector<ToolOutput> all_at_once(const std::vector<ToolCommand>& commands) {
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

struct FaultRow {
    const char* name;
    Needs needs;
    void (*check)(Hostile&);
};

// How GoogleTest shows a row in its reports: by name.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

// ---------------------------------------------------------------------------
// The table

const FaultRow kFaultRows[] = {
    {"EmptyingAnInboxFollowsNoLink", Needs::links,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         h.link(perch / "inbox", h.outside() / "folder");
         for (const auto& words :
              {std::vector<std::string>{"stop", "p"}, {"poll", "p", "--setup", "--once", "--pulse-interval", "0"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 1) << words[0];
             EXPECT_TRUE(contains(out.stderr_text(), text_of(perch / "inbox") + ": it is a link")) << out.stderr_text();
         }
         // The perch folder itself a link.
         Hostile::link(h.vk() / "q", h.outside() / "folder");
         const ToolOutput stop = h.run({"stop", "q"});
         EXPECT_EQ(stop.exit_code(), 1);
         EXPECT_TRUE(contains(stop.stderr_text(), text_of(h.vk() / "q") + ": it is a link")) << stop.stderr_text();
         const ToolOutput all = h.run({"stop", "--all"});
         EXPECT_TRUE(contains(all.stderr_text(), "skipping " + text_of(h.vk() / "q"))) << all.stderr_text();
     }},

    {"RelocationMovesNothingInThroughALink", Needs::links,
     [](Hostile& h) {
         const fs::path flat = make_psyche_perch(h.home(), "a");
         Hostile::link(flat / "inbox", h.outside() / "folder");
         StopLiveOnExit stop(h.home(), "a");
         const ToolOutput out = h.run({"live", "start", "a"});
         EXPECT_EQ(out.exit_code(), 1);
         EXPECT_TRUE(contains(out.stderr_text(), text_of(flat / "inbox") + ": it is a link")) << out.stderr_text();
     }},

    {"NoFileIsCreatedOrAppendedThroughALink", Needs::links,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         Hostile::link(perch / "ready", h.outside() / "created-through-the-link");
         const ToolOutput poll = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(poll.exit_code(), 1);
         EXPECT_TRUE(contains(poll.stderr_text(), text_of(perch / "ready") + ": it is a link")) << poll.stderr_text();

         make_dirs(h.vk() / "b");
         Hostile::link(h.vk() / "b" / "psyche-wrapper.log", h.outside() / "precious.txt");
         StopLiveOnExit stop(h.home(), "b");
         const ToolOutput start = h.run({"live", "start", "b"});
         EXPECT_EQ(start.exit_code(), 1);
         EXPECT_TRUE(contains(start.stderr_text(), "psyche-wrapper.log: it is a link")) << start.stderr_text();
     }},

    {"ALinkInTheInboxIsNoMessage", Needs::links,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         Hostile::link(perch / "inbox" / "x.msg", h.outside() / "precious.txt");
         const ToolOutput out = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
         EXPECT_EQ(out_lines(out), "PULSE_TRIGGER\n");
         EXPECT_TRUE(contains(out.stderr_text(), "x.msg: it is a link")) << out.stderr_text();
     }},

    {"ADeeplyNestedRecordCrashesNothing", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
         write_file(perch / "info.json", R"({"vesk_id":"p","started":"x","mode":"listen","pid":1,"session_id":"s",)"
                                         R"("state":"listener","extra":)" +
                                             deep + "}");
         for (const auto& words : {std::vector<std::string>{"list", "--all"},
                                   {"stop", "--all"},
                                   {"live", "stop", "--all"},
                                   {"poll", "p", "--once", "--pulse-interval", "0"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 0) << fmt::format("{}", fmt::join(words, " ")) << ": " << out.stderr_text();
         }
     }},

    {"ASpecialFileAsTheManifestStopsNothing", Needs::posix,
     [](Hostile& h) {
         Hostile::link(plugin_manifest_path(h.home()), "/dev/zero");
         const ToolOutput version = h.run({"--version"});
         EXPECT_EQ(version.exit_code(), 0) << version.stderr_text();
         EXPECT_EQ(h.run({"list"}).exit_code(), 0);
#ifndef _WIN32
         fs::remove(plugin_manifest_path(h.home()));
         ASSERT_EQ(::mkfifo(plugin_manifest_path(h.home()).c_str(), 0600), 0);
         const ToolOutput list = h.run({"list"});
         EXPECT_EQ(list.exit_code(), 0) << list.stderr_text();
#endif
     }},

    {"NoSpecialFileInTheDataFolderHangsACommand", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path perch = h.registered_perch("p");
         const auto fifo = [](const fs::path& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << text_of(path);
         };
         fifo(perch / "info.json");
         for (const auto& words :
              {std::vector<std::string>{"list"}, {"stop", "--all"}, {"poll", "p", "--once", "--pulse-interval", "0"}}) {
             EXPECT_EQ(Hostile::run(h.vesk().args(words)).exit_code(), 0) << words[0];
         }
         for (const char* state : {"delivered", "delivered.jsonl"}) {
             fifo(perch / state);
             const ToolOutput poll = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
             EXPECT_EQ(poll.exit_code(), 1);
             EXPECT_TRUE(contains(poll.stderr_text(), std::string(state) + ": it is a FIFO")) << poll.stderr_text();
             fs::remove(perch / state);
         }

         make_dirs(h.vk() / "c");
         fifo(h.vk() / "c" / "psyche-wrapper.log");
         StopLiveOnExit stop(h.home(), "c");
         const ToolOutput start = h.run({"live", "start", "c"});
         EXPECT_EQ(start.exit_code(), 1);
         EXPECT_TRUE(contains(start.stderr_text(), "psyche-wrapper.log: it is a FIFO")) << start.stderr_text();
#endif
     }},

    {"AnUnusableDataFolderIsAnErrorNotAnEmptyOne", Needs::nothing,
     [](Hostile& h) {
         make_dirs(h.vk().parent_path());
         write_file(h.vk(), "not a folder");
         for (const auto& words : {std::vector<std::string>{"list"}, {"stop", "--all"}, {"live", "stop", "--all"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 1) << words[0];
             EXPECT_TRUE(contains(out.stderr_text(), text_of(h.vk()) + ": it is a regular file")) << out.stderr_text();
         }
#ifndef _WIN32
         // A folder one may not read is no empty folder either.
         fs::remove(h.vk());
         const fs::path perch = h.registered_perch("p");
         fs::permissions(perch / "inbox", fs::perms::none);
         const ToolOutput poll = Hostile::run(
             Hostile::without_reading_everything(h.vesk().args({"poll", "p", "--once", "--pulse-interval", "0"})));
         EXPECT_EQ(poll.exit_code(), 1);
         EXPECT_TRUE(contains(poll.stderr_text(), text_of(perch / "inbox"))) << poll.stderr_text();
         fs::permissions(h.vk(), fs::perms::none);
         const ToolOutput list = Hostile::run(Hostile::without_reading_everything(h.vesk().arg("list")));
         EXPECT_EQ(list.exit_code(), 1);
         EXPECT_TRUE(contains(list.stderr_text(), text_of(h.vk()))) << list.stderr_text();
         fs::permissions(h.vk(), fs::perms::owner_all);
         fs::permissions(perch / "inbox", fs::perms::owner_all);
#endif
     }},

    {"APrintedPathCannotAddALineOrDriveTheTerminal", Needs::posix,
     [](Hostile& h) {
         ScratchDir installs;
         const fs::path install = installs.path() / "install\nHANDOFF_BUBBLE:forged\x1b[2J";
         make_dirs(install);
         install_tool_copy(install);
         write_file(plugin_manifest_path(h.home()), manifest_json(install));
         const ToolOutput bubble = h.run(h.vesk()
                                             .env("VESK_HANDOFF_CHILD", "1")
                                             .env("ZEL_TRAMPOLINE_GUARD", "1")
                                             .args({"poll", "x", "--once", "--pulse-interval", "0"}));
         const ToolOutput trampoline = h.run({"--version"});
         for (const ToolOutput* out : {&bubble, &trampoline}) {
             const std::string err = out->stderr_text();
             EXPECT_FALSE(contains(err, "\nHANDOFF_BUBBLE:forged")) << err;
             EXPECT_FALSE(contains(err, "\x1b")) << err;
             EXPECT_TRUE(contains(err, "install\\nHANDOFF_BUBBLE:forged\\x1b[2J")) << err;
         }
         EXPECT_EQ(bubble.exit_code(), 42);
         EXPECT_TRUE(contains(bubble.stderr_text(), "HANDOFF_BUBBLE:x newer=")) << bubble.stderr_text();
         EXPECT_TRUE(contains(trampoline.stderr_text(), "HANDOFF: trampoline -> ")) << trampoline.stderr_text();
     }},

    {"ARelativeHomeIsRefusedBeforeAnythingIsWritten", Needs::nothing,
     [](Hostile& h) {
         // Relative to this test's working directory, where nothing may appear.
         const std::string relative = fmt::format("vesk-relative-home-{}", platform::current_pid());
         const std::vector<std::pair<std::string, std::string>> settings = {{"HOME", relative},
                                                                            {"ZEL_HOME", relative + "/.zel"}};
         for (const auto& [name, value] : settings) {
             ToolCommand command = h.vesk().env("HOME", relative).env("USERPROFILE", relative).env("ZEL_HOME", "");
             command.env(name, value).args({"poll", "x", "--once", "--pulse-interval", "0"});
             const ToolOutput out = Hostile::run(command);
             EXPECT_EQ(out.exit_code(), 1) << name;
             EXPECT_TRUE(contains(out.stderr_text(), name + " is not an absolute path")) << out.stderr_text();
             EXPECT_FALSE(fs::exists(relative)) << "written under the working directory";
         }
     }},

    {"AWriterKilledBeforeItsRenameLeavesNoLitter", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         // What a writer killed in the middle leaves: hidden, its pid (none
         // runs with one that large) in the name.
         const std::vector<std::string> litter = {
             ".info.json.00000000000000000001-4000000000-0.tmp",
             ".00000000000000000001-4000000000-3@a.msg.00000000000000000002-4000000000-4.tmp"};
         for (const auto& name : litter) write_file(perch / name, "half");
         EXPECT_EQ(h.run({"poll", "p", "--once", "--pulse-interval", "0"}).exit_code(), 0);
         for (const auto& name : litter) EXPECT_FALSE(fs::exists(perch / name)) << name;
     }},

    {"EveryReadIsBounded", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         // Sparse files: as large as they say, without the disk they would take.
         const auto sized = [](const fs::path& path, std::uintmax_t size) {
             write_file(path, "");
             fs::resize_file(path, size);
         };
         sized(perch / "inbox" / "huge.msg", (std::uintmax_t{64} << 20) + 1);
         const ToolOutput poll = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(poll.exit_code(), 0) << poll.stderr_text();
         EXPECT_EQ(out_lines(poll), "PULSE_TRIGGER\n");
         EXPECT_TRUE(contains(poll.stderr_text(), "huge.msg: it is 67108865 bytes, more than the 67108864 allowed"))
             << poll.stderr_text();
         EXPECT_TRUE(fs::exists(perch / "inbox" / "huge.msg"));

         sized(perch / "info.json", std::uintmax_t{300} << 20);
         const ToolOutput list = h.run({"list", "--all"});
         EXPECT_EQ(list.exit_code(), 0);
         EXPECT_TRUE(contains(list.stderr_text(), "info.json: it is 314572800 bytes, more than")) << list.stderr_text();
#ifndef _WIN32
         const ToolOutput send = h.shell("head -c 67108865 /dev/zero | \"$0\" send p");
         EXPECT_EQ(send.exit_code(), 1);
         EXPECT_TRUE(contains(send.stderr_text(), "the message is larger than 67108864 bytes")) << send.stderr_text();
#endif
     }},

    // ---- delivery exactly once, one wrapper per agent

    {"AnEventThatCannotBeWrittenStaysPending", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path perch = h.registered_perch("q");
         write_file(perch / "inbox" / "m.msg", "hello");
         const ToolOutput full = h.shell("exec \"$0\" poll q --once --pulse-interval 0 >/dev/full");
         EXPECT_EQ(full.exit_code(), 1);
         EXPECT_TRUE(contains(full.stderr_text(), "cannot write to standard output")) << full.stderr_text();
         const ToolOutput again = h.run({"poll", "q", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(delivered_files(again), std::vector<std::string>{"m.msg"}) << "the message was lost";
         EXPECT_EQ(h.shell("exec \"$0\" list --all >/dev/full").exit_code(), 1);
         EXPECT_EQ(h.shell("echo hi | \"$0\" send q >/dev/full").exit_code(), 1);
#endif
     }},

    {"ANameThatIsNotUtf8IsDeliveredOnceAndStarvesNothing", Needs::posix,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         write_file(perch / "inbox" / "caf\xe9.msg", "first");  // Latin-1
         write_file(perch / "inbox" / "later.msg", "second");
         fs::last_write_time(perch / "inbox" / "later.msg", fs::last_write_time(perch / "inbox" / "caf\xe9.msg") + 1s);
         std::vector<std::string> contents;
         for (int poll = 0; poll < 3; ++poll) {
             const std::string out = out_lines(h.run({"poll", "p", "--once", "--pulse-interval", "0"}));
             contents.push_back(contains(out, "\"content\":\"first\"")    ? "first"
                                : contains(out, "\"content\":\"second\"") ? "second"
                                                                          : out);
         }
         EXPECT_EQ(contents, (std::vector<std::string>{"first", "second", "PULSE_TRIGGER\n"}));
     }},

    {"AnUnreadableMessageStaysPendingUntilItCanBeRead", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path perch = h.registered_perch("p");
         write_file(perch / "inbox" / "a.msg", "locked");
         write_file(perch / "inbox" / "b.msg", "open");
         fs::last_write_time(perch / "inbox" / "b.msg", fs::last_write_time(perch / "inbox" / "a.msg") + 1s);
         fs::permissions(perch / "inbox" / "a.msg", fs::perms::none);
         const auto poll = [&] {
             return Hostile::run(
                 Hostile::without_reading_everything(h.vesk().args({"poll", "p", "--once", "--pulse-interval", "0"})));
         };
         const ToolOutput first = poll();
         EXPECT_EQ(delivered_files(first), std::vector<std::string>{"b.msg"}) << first.stderr_text();
         EXPECT_TRUE(contains(first.stderr_text(), "a.msg: Permission denied; it stays pending"))
             << first.stderr_text();
         fs::permissions(perch / "inbox" / "a.msg", fs::perms::owner_read | fs::perms::owner_write);
         EXPECT_EQ(delivered_files(poll()), std::vector<std::string>{"a.msg"});
#endif
     }},

    {"ATakeoverDeliversNoMessageTwiceAndLosesNone", Needs::nothing,
     [](Hostile& h) {
         constexpr int kMessages = 300;
         for (int round = 0; round < 2; ++round) {
             const std::string id = fmt::format("t{}", round);
             const fs::path perch = h.registered_perch(id);
             std::set<std::string> sent;
             for (int i = 0; i < kMessages; ++i) {
                 const std::string name = fmt::format("{:04}.msg", i);
                 write_file(perch / "inbox" / name, "m");
                 sent.insert(name);
             }
             ToolCommand first = h.vesk().args({"poll", id, "--pulse-interval", "1"});
             std::optional<ToolOutput> first_out;
             std::thread listener([&] { first_out = Hostile::run(first); });
             // The hand-off child starts while the first listener is draining.
             EXPECT_TRUE(eventually([&] { return files_in(perch / "delivered") >= 20; }));
             const ToolOutput second =
                 h.run(h.vesk().env("VESK_HANDOFF_CHILD", "1").args({"poll", id, "--pulse-interval", "1"}));
             listener.join();
             ASSERT_TRUE(first_out);
             std::map<std::string, int> times;
             const ToolOutput* listeners[] = {&*first_out, &second};
             for (const ToolOutput* out : listeners)
                 for (const auto& file : delivered_files(*out)) ++times[file];
             std::set<std::string> received;
             int doubled = 0;
             for (const auto& [file, count] : times) {
                 received.insert(file);
                 doubled += count - 1;
             }
             EXPECT_EQ(received, sent) << "round " << round << ": messages lost";
             // The one in flight when the perch changed hands may go out twice.
             EXPECT_LE(doubled, 1) << "round " << round;
         }
     }},

    {"RelocationLosesNoMessageSentMeanwhile", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         // Many messages make the move of the flat inbox take a while; three
         // senders keep sending to the psyche perch all through it.
         constexpr int kLaid = 2000;
         constexpr int kSent = 3 * 10;
         for (int round = 0; round < 2; ++round) {
             const std::string agent = fmt::format("r{}", round);
             const fs::path flat = make_psyche_perch(h.home(), agent);
             for (int i = 0; i < kLaid; ++i) write_file(flat / "inbox" / fmt::format("laid-{}.msg", i), "laid before");
             // In the first round the nested perch exists too, and the inboxes merge.
             if (round == 0) make_dirs(h.vk() / agent / "nested" / (agent + "-psyche") / "inbox");
             StopLiveOnExit stop(h.home(), agent);
             std::optional<ToolOutput> sends;
             std::thread senders([&] {
                 sends = h.shell(fmt::format("for s in 1 2 3; do (for i in $(seq 10); do echo m$s-$i | "
                                             "\"$0\" send {}-psyche || exit 1; done) & done; wait",
                                             agent));
             });
             // Retention would remove what the wrapper delivers meanwhile; the
             // count below is of every message, so all are kept.
             const ToolOutput start =
                 Hostile::run(h.vesk().env("VESK_KEEP_DELIVERED", "100000").args({"live", "start", agent}));
             senders.join();
             // The wrapper would go on delivering the spool, a poll per message; the files are what counts.
             stop_live(h.home(), agent);
             EXPECT_EQ(start.exit_code(), 0) << start.stderr_text();
             ASSERT_TRUE(sends);
             EXPECT_EQ(count_of(sends->stdout_text(), "SENT:"), std::size_t{kSent}) << sends->stderr_text();
             EXPECT_FALSE(fs::exists(flat)) << "round " << round << ": the flat perch came back";
             std::size_t kept = 0;
             for (const auto& entry : fs::directory_iterator(h.vk() / agent / "nested" / (agent + "-psyche") / "inbox"))
                 kept += entry.is_regular_file() ? 1 : 0;
             EXPECT_EQ(kept, std::size_t{kLaid + kSent}) << "round " << round << ": messages lost";
         }
#endif
     }},

    {"TwoStartsAtOnceRunOneWrapper", Needs::nothing,
     [](Hostile& h) {
         for (int round = 0; round < 3; ++round) {
             const std::string agent = fmt::format("b{}", round);
             StopLiveOnExit stop(h.home(), agent);
             const ToolCommand start = h.vesk().args({"live", "start", agent, "--period", "600"});
             const auto outs = all_at_once({start, start});
             ASSERT_EQ(outs.size(), 2U);
             int started = 0;
             for (const auto& out : outs) {
                 if (out.exit_code() == 0) {
                     ++started;
                     EXPECT_TRUE(contains(out.stdout_text(), "STARTED:" + agent));
                 } else {
                     EXPECT_EQ(out.exit_code(), 1);
                     EXPECT_TRUE(contains(out.stderr_text(), "is already running")) << out.stderr_text();
                 }
             }
             EXPECT_EQ(started, 1) << "round " << round;
             EXPECT_EQ(count_of(read_file(h.vk() / agent / "psyche-wrapper.log"), "generation 0 running"), 1U);
         }
     }},

    {"AWrapperLeftUnrecordedEndsWhenAnotherStarts", Needs::nothing,
     [](Hostile& h) {
         // A start cut short after its wrapper came up but before its record
         // was written: the record names no wrapper.
         StopLiveOnExit stop(h.home(), "y");
         ASSERT_EQ(h.run({"live", "start", "y", "--period", "600"}).exit_code(), 0);
         const auto first = static_cast<platform::ProcessId>(record_pid(h.vk() / "y" / "info.json").value_or(0));
         write_file(h.vk() / "y" / "info.json", listener_record("y", 0));
         const ToolOutput again = h.run({"live", "start", "y", "--period", "600"});
         EXPECT_EQ(again.exit_code(), 0) << again.stderr_text();
         const bool gone = eventually([&] { return !platform::pid_alive(first); });
         if (!gone) platform::terminate_process(first, 1s);
         EXPECT_TRUE(gone) << "two wrappers poll the psyche of y";
     }},

    {"AStartThatCouldNotWorkIsRefused", Needs::nothing,
     [](Hostile& h) {
         const ToolOutput dash = h.run({"live", "start", "--", "-ag"});
         EXPECT_EQ(dash.exit_code(), 2);
         EXPECT_TRUE(contains(dash.stderr_text(), "starts with '-'")) << dash.stderr_text();
         EXPECT_FALSE(fs::exists(h.vk() / "-ag"));
     }},

    {"AnInheritedSessionIdThatIsNoSessionIdIsIgnored", Needs::nothing,
     [](Hostile& h) {
         // One warning, and the agent starts under its own name as its
         // session; the odd value reaches no record.
         StopLiveOnExit stop(h.home(), "x");
         const ToolOutput session = h.run(h.vesk().env("VESK_SESSION_ID", "--").args({"live", "start", "x"}));
         EXPECT_EQ(session.exit_code(), 0) << session.stderr_text();
         EXPECT_TRUE(contains(session.stderr_text(), "warning: ignoring VESK_SESSION_ID \"--\""))
             << session.stderr_text();
         EXPECT_FALSE(contains(read_file(h.vk() / "x" / "nested" / "x-psyche" / "info.json"), "\"--\""));
         EXPECT_FALSE(contains(read_file(h.vk() / "x" / "info.json"), "\"--\""));
     }},

    {"LiveStopSignalsNoProcessButItsOwnWrapper", Needs::nothing,
     [](Hostile& h) {
         platform::LaunchRequest sleeper;
         sleeper.program = VESK_TEST_CHILD;
         sleeper.args = {"sleep", "120"};
         const auto spawned = platform::spawn_detached(sleeper, h.outside() / "sleeper.log");
         ASSERT_TRUE(std::holds_alternative<platform::ProcessId>(spawned));
         const auto foreign = std::get<platform::ProcessId>(spawned);
         const auto identity = platform::process_identity(foreign);
         ASSERT_TRUE(identity);
         make_dirs(h.vk() / "x");
         write_file(
             h.vk() / "x" / "info.json",
             perch_record({.id = "x", .mode = "live", .pid = foreign, .state = "live", .pid_identity = *identity}));
         const ToolOutput out = h.run({"live", "stop", "x"});
         const bool alive = platform::pid_alive(foreign);
         platform::terminate_process(foreign, 1s);
         fs::remove(h.outside() / "sleeper.log");
         EXPECT_TRUE(alive) << "live stop signalled a process that is not its wrapper";
         EXPECT_TRUE(contains(out.stderr_text(), "not signalling pid")) << out.stderr_text();
     }},

    {"ASignalledRelayRootTakesItsChildAlong", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         InstalledCopy install;
         write_file(plugin_manifest_path(h.home()), install.manifest());
         // SIGTERM is passed on; SIGKILL cannot be, and the parent-death signal does it.
         for (const int signal_number : {SIGTERM, SIGKILL}) {
             const std::string id = fmt::format("r{}", signal_number);
             std::optional<ToolOutput> root_out;
             std::thread root([&] {
                 root_out = Hostile::run(
                     h.vesk().env("ZEL_TRAMPOLINE_GUARD", "1").args({"poll", id, "--pulse-interval", "60"}));
             });
             // The relayed child registers the perch under its own pid; the root is its parent.
             platform::ProcessId child = 0;
             EXPECT_TRUE(eventually([&] {
                 child = static_cast<platform::ProcessId>(record_pid(h.vk() / id / "info.json").value_or(0));
                 return child != 0 && platform::pid_alive(child);
             }));
             const std::string stat = read_file(fmt::format("/proc/{}/stat", child));
             const auto close = stat.rfind(')');
             const pid_t relay_root = std::atoi(stat.c_str() + close + 4);  // field 4, after the state
             EXPECT_EQ(::kill(relay_root, signal_number), 0);
             root.join();
             const bool gone = eventually([&] { return !platform::pid_alive(child); }, 10s);
             if (!gone) platform::terminate_process(child, 0ms);
             EXPECT_TRUE(gone) << "the relayed child outlived its root killed by signal " << signal_number;
         }
#endif
     }},

    {"AWrapperServesThePsycheWhenTheNewerCopyCannotRun", Needs::nothing,
     [](Hostile& h) {
         ScratchDir install;
         write_file(install.path() / kStandIn.filename(), "not a program");
         write_file(plugin_manifest_path(h.home()), manifest_json(install.path()));
         StopLiveOnExit stop(h.home(), "w");
         const ToolOutput start = h.run({"live", "start", "w", "--period", "1"});
         ASSERT_EQ(start.exit_code(), 0) << start.stderr_text();
         // Three polls in a row served the psyche perch, each registering it.
         const fs::path psyche_info = h.vk() / "w" / "nested" / "w-psyche" / "info.json";
         std::set<std::uint64_t> polls;
         EXPECT_TRUE(eventually([&] {
             if (const auto pid = record_pid(psyche_info); pid && *pid != 0) polls.insert(*pid);
             return polls.size() >= 3;
         }));
         const std::string log = read_file(h.vk() / "w" / "psyche-wrapper.log");
         EXPECT_EQ(count_of(log, "cannot continue in"), 1U) << log;
         // Between two polls the perch is briefly offline; one of the next lists finds it served.
         EXPECT_TRUE(eventually([&] { return contains(out_lines(h.run({"list"})), "PSYCHE:w-psyche"); }));
     }},

    {"LiveStartRefusesAPerchAListenerHolds", Needs::nothing,
     [](Hostile& h) {
         make_perch(h.home(), "a");  // held by this test program
         StopLiveOnExit stop(h.home(), "a");
         const ToolOutput out = h.run({"live", "start", "a"});
         EXPECT_EQ(out.exit_code(), 1);
         EXPECT_TRUE(contains(out.stderr_text(), "DUPLICATE: perch a")) << out.stderr_text();
     }},

    {"AWrapperKilledOutrightCanBeRestartedAtOnce", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         StopLiveOnExit stop(h.home(), "k");
         ASSERT_EQ(h.run({"live", "start", "k", "--period", "600"}).exit_code(), 0);
         const auto wrapper = record_pid(h.vk() / "k" / "info.json").value_or(0);
         ASSERT_NE(wrapper, 0U);
         ASSERT_EQ(::kill(static_cast<pid_t>(wrapper), SIGKILL), 0);
         // kill() returns before the process has finished dying.
         ASSERT_TRUE(eventually([&] { return !platform::pid_alive(static_cast<platform::ProcessId>(wrapper)); }));
         const ToolOutput again = h.run({"live", "start", "k", "--period", "600"});
         EXPECT_EQ(again.exit_code(), 0) << again.stderr_text();
         EXPECT_TRUE(contains(again.stdout_text(), "STARTED:k")) << again.stderr_text();
#endif
     }},

    {"AStopLandingAsAPollStartsStillEndsTheWrapper", Needs::nothing,
     [](Hostile& h) {
         // A poll the wrapper starts as `live stop` lands lays the psyche
         // perch's ready file again when it registers. The agent's own ready
         // file, which only `live start` lays, stays gone, and once the poll
         // in hand has delivered its message that ends the loop unsignalled.
         StopLiveOnExit stop(h.home(), "w");
         ASSERT_EQ(h.run({"live", "start", "w", "--period", "600"}).exit_code(), 0);
         const auto wrapper = static_cast<platform::ProcessId>(record_pid(h.vk() / "w" / "info.json").value_or(0));
         ASSERT_NE(wrapper, 0U);
         const fs::path psyche = h.vk() / "w" / "nested" / "w-psyche";
         ASSERT_TRUE(eventually([&] {
             const auto poll = record_pid(psyche / "info.json");
             return poll && *poll != wrapper && platform::pid_alive(static_cast<platform::ProcessId>(*poll));
         }));
         fs::remove(h.vk() / "w" / "ready");
         ASSERT_TRUE(fs::exists(psyche / "ready"));
         place_message(psyche / "inbox", "m.msg", "the message in hand");
         EXPECT_TRUE(eventually([&] { return !platform::pid_alive(wrapper); })) << "the wrapper polls on";
     }},

    {"AReusedPidHoldsNoPerch", Needs::nothing,
     [](Hostile& h) {
         // This program's pid, with the identity of a process that ended long ago.
         make_dirs(h.vk() / "p" / "inbox");
         write_file(h.vk() / "p" / "info.json", perch_record({.id = "p",
                                                              .mode = "listen",
                                                              .pid = platform::current_pid(),
                                                              .state = "listener",
                                                              .pid_identity = "an-ended-process"}));
         const ToolOutput out = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
         EXPECT_FALSE(contains(out.stderr_text(), "DUPLICATE:"));
     }},
    // ---- a long life: exactly once across kills, stops and full disks, one owner per id

    {"LiveStartMovesOnlyItsOwnEarlierPsychePerch", Needs::nothing,
     [](Hostile& h) {
         // Agent m-psyche is an agent of its own, live, with a message waiting;
         // m ran before, so its nested psyche perch exists.
         StopLiveOnExit stop_m(h.home(), "m");
         StopLiveOnExit stop_other(h.home(), "m-psyche");
         ASSERT_EQ(h.run({"live", "start", "m", "--period", "600"}).exit_code(), 0);
         ASSERT_EQ(h.run({"live", "stop", "m"}).exit_code(), 0);
         ASSERT_EQ(h.run({"live", "start", "m-psyche", "--period", "600"}).exit_code(), 0);
         place_message(h.vk() / "m-psyche" / "inbox", "for-m-psyche.msg", "not for m");
         const auto before = snapshot(h.vk() / "m-psyche");
         // And a flat n-psyche that a listener holds.
         make_perch(h.home(), "n-psyche");
         for (const std::string agent : {"m", "n"}) {
             const ToolOutput start = h.run({"live", "start", agent, "--period", "600"});
             EXPECT_EQ(start.exit_code(), 1) << agent << ": " << start.stderr_text();
             EXPECT_TRUE(contains(start.stderr_text(), text_of(h.vk() / (agent + "-psyche")) +
                                                           " is not an earlier psyche perch of " + agent))
                 << start.stderr_text();
         }
         EXPECT_EQ(snapshot(h.vk() / "m-psyche"), before) << "live start m changed agent m-psyche's folder";
         EXPECT_FALSE(fs::exists(h.vk() / "m" / "nested" / "m-psyche" / "inbox" / "for-m-psyche.msg"));
         EXPECT_FALSE(fs::exists(h.vk() / "n" / "nested" / "n-psyche"));
         const ToolOutput stop = h.run({"live", "stop", "m-psyche"});
         EXPECT_TRUE(contains(stop.stdout_text(), "STOPPED:m-psyche")) << stop.stderr_text();
         EXPECT_TRUE(eventually([&] { return !contains(out_lines(h.run({"list"})), ":m-psyche\n"); }))
             << "agent m-psyche's wrapper runs on";
     }},

    {"LiveStartSignalsNoListenerItDidNotStart", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         // A psyche listener typed in a shell: it leads its own process group,
         // and an unrelated process shares the group.
         const ToolCommand typed =
             h.shell_command("sleep 120 & exec \"$0\" poll a-psyche poll --psyche --parent a --pulse-interval 120");
         const auto spawned = platform::spawn_detached(typed.request(), h.outside() / "typed.log");
         ASSERT_TRUE(std::holds_alternative<platform::ProcessId>(spawned));
         const auto listener = std::get<platform::ProcessId>(spawned);
         const fs::path psyche_info = h.vk() / "a" / "nested" / "a-psyche" / "info.json";
         EXPECT_TRUE(eventually([&] { return fs::exists(psyche_info) && record_pid(psyche_info) == listener; }));
         StopLiveOnExit stop(h.home(), "a");
         const ToolOutput start = h.run({"live", "start", "a", "--period", "600"});
         const ToolOutput stop_now = h.run({"live", "stop", "a"});
         // The stop removes the psyche perch's ready file, and the listener
         // may end by itself on that, as after `stop a-psyche`; a signal is
         // what may not reach it, nor its group.
         const bool group_alive = ::kill(-static_cast<pid_t>(listener), 0) == 0;
         const bool listener_alive = platform::pid_alive(listener);
         ::kill(-static_cast<pid_t>(listener), SIGKILL);
         EXPECT_TRUE(eventually([&] { return !platform::pid_alive(listener); }));
         const std::string typed_log = read_file(h.outside() / "typed.log");
         fs::remove(h.outside() / "typed.log");
         EXPECT_EQ(start.exit_code(), 1) << start.stderr_text();
         EXPECT_TRUE(contains(start.stderr_text(), "DUPLICATE: perch a-psyche")) << start.stderr_text();
         EXPECT_TRUE(contains(stop_now.stderr_text(), "no psyche wrapper of a started it")) << stop_now.stderr_text();
         EXPECT_TRUE(group_alive) << "the group of a listener the tool did not start was signalled";
         EXPECT_TRUE(listener_alive || contains(typed_log, "perch a-psyche was stopped"))
             << "a listener the tool did not start was signalled: " << typed_log;
#endif
     }},

    {"AFullDiskDeliversAMessageAtMostOnceMore", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         SmallDisk disk(h.home() / "small-disk");
         if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
         const fs::path zel = disk.path() / "zel";
         const auto poll = [&] {
             return Hostile::run(
                 h.vesk().env("ZEL_HOME", text_of(zel)).args({"poll", "p", "--once", "--pulse-interval", "0"}));
         };
         ASSERT_EQ(poll().exit_code(), 0);
         const fs::path perch = zel / "veskery" / "p";
         place_message(perch / "inbox", "m.msg", "hello");
         // One inode left: writing the record anew (there is none to
         // replace) takes it for good, and none is left for the delivery mark.
         fs::remove(perch / "info.json");
         disk.fill(/*spare=*/1);
         const ToolOutput full = poll();
         disk.free();
         EXPECT_EQ(full.exit_code(), 1) << full.stderr_text();
         EXPECT_TRUE(contains(full.stderr_text(), "No space left on device")) << full.stderr_text();
         EXPECT_EQ(delivered_files(full), std::vector<std::string>{"m.msg"});
         // Pending still: it goes out once more, and never a third time.
         EXPECT_EQ(delivered_files(poll()), std::vector<std::string>{"m.msg"});
         EXPECT_EQ(delivered_files(poll()), std::vector<std::string>{});
#endif
     }},

    {"RelocationDeliversNothingTwice", Needs::nothing,
     [](Hostile& h) {
         for (int round = 0; round < 2; ++round) {
             const std::string agent = fmt::format("d{}", round);
             const fs::path flat = make_psyche_perch(h.home(), agent);
             // done.msg went out from the flat perch already; new.msg did not.
             write_file(flat / "inbox" / "done.msg", "delivered before the move");
             write_file(flat / "inbox" / "new.msg", "still to deliver");
             fs::last_write_time(flat / "inbox" / "new.msg", fs::last_write_time(flat / "inbox" / "done.msg") + 1s);
             if (round == 0) {
                 // The record an earlier version kept, and a nested perch to merge into.
                 write_file(flat / "delivered.jsonl", json::quoted("done.msg") + "\n");
                 make_dirs(h.vk() / agent / "nested" / (agent + "-psyche") / "inbox");
             } else {
                 make_dirs(flat / "delivered");
                 write_file(flat / "delivered" / "done.msg", "");
             }
             StopLiveOnExit stop(h.home(), agent);
             ASSERT_EQ(h.run({"live", "start", agent, "--period", "600"}).exit_code(), 0);
             const fs::path log = h.vk() / agent / "psyche-wrapper.log";
             // Oldest first: done.msg would go out before new.msg.
             EXPECT_TRUE(eventually([&] { return contains(read_file(log), "\"file\":\"new.msg\""); }));
             stop_live(h.home(), agent);
             EXPECT_FALSE(contains(read_file(log), "\"file\":\"done.msg\""))
                 << "round " << round << ": delivered again";
         }
     }},

    {"AStopNeverTearsADelivery", Needs::nothing,
     [](Hostile& h) {
         // A large message takes a while to write out: the stop comes while
         // its EVENT line is being written, or just before or after. (Wine's
         // file writes are slow: a smaller one there keeps the row quick.)
         const std::string body(kOnWindows ? (4u << 20) : (16u << 20), 'x');
         StopLiveOnExit stop(h.home(), "s");
         const fs::path psyche = h.vk() / "s" / "nested" / "s-psyche";
         const fs::path log = h.vk() / "s" / "psyche-wrapper.log";
         for (int round = 0; round < 2; ++round) {
             ASSERT_EQ(h.run({"live", "start", "s", "--period", "600"}).exit_code(), 0);
             const auto logged = fs::file_size(log);
             const std::string name = fmt::format("big-{}.msg", round);
             place_message(psyche / "inbox", name, body);
             EXPECT_TRUE(eventually([&] { return fs::file_size(log) > logged; }));
             const ToolOutput stopped = h.run({"live", "stop", "s"});
             EXPECT_EQ(stopped.exit_code(), 0) << stopped.stderr_text();
             const std::string text = read_file(log);
             EXPECT_EQ(torn_events(text), 0U) << "round " << round;
             const bool marked = fs::exists(psyche / "delivered" / name);
             EXPECT_EQ(count_of(text, "\"file\":\"" + name + "\""), marked ? 1U : 0U) << "round " << round;
         }
         // What was not marked goes out now, once; what was, never again.
         std::map<std::string, std::size_t> times;
         const std::string text = read_file(log);
         const ToolOutput rest = h.run({"poll", "s-psyche", "poll", "--parent", "s", "--pulse-interval", "1"});
         for (int round = 0; round < 2; ++round) {
             const std::string name = fmt::format("big-{}.msg", round);
             const auto fields = "\"file\":\"" + name + "\"";
             EXPECT_EQ(count_of(text, fields) + count_of(rest.stdout_text(), fields), 1U) << name;
         }
     }},

    {"ScansHoldFewDescriptorsAndFailOnWhatTheyCannotRead", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         constexpr int kPerches = 300;
         for (int i = 0; i < kPerches; ++i) {
             const std::string id = fmt::format("p{:03}", i);
             make_dirs(h.vk() / id / "inbox");
             write_file(h.vk() / id / "info.json", listener_record(id, 0));
         }
         StopLiveOnExit stop(h.home(), "z");
         ASSERT_EQ(h.run({"live", "start", "z", "--period", "600"}).exit_code(), 0);
         const ToolOutput list = h.shell("ulimit -n 32 && exec \"$0\" list --all");
         EXPECT_EQ(list.exit_code(), 0) << list.stderr_text();
         EXPECT_EQ(count_of(list.stdout_text(), "OFFLINE:p"), std::size_t{kPerches}) << list.stderr_text();
         const ToolOutput stop_all = h.shell("ulimit -n 32 && exec \"$0\" live stop --all");
         EXPECT_EQ(stop_all.exit_code(), 0) << stop_all.stderr_text();
         EXPECT_TRUE(contains(stop_all.stdout_text(), "STOPPED:z")) << stop_all.stderr_text();

         // A perch that cannot be read is no empty perch: the command does
         // the rest, names it and fails.
         fs::permissions(h.vk() / "p150", fs::perms::none);
         for (const auto& words :
              {std::vector<std::string>{"list", "--all"}, {"live", "stop", "--all"}, {"stop", "--all"}}) {
             const ToolOutput out = Hostile::run(Hostile::without_reading_everything(h.vesk().args(words)));
             EXPECT_EQ(out.exit_code(), 1) << words[0];
             EXPECT_TRUE(contains(out.stderr_text(), text_of(h.vk() / "p150"))) << out.stderr_text();
             if (words[0] == "list") {
                 EXPECT_EQ(count_of(out.stdout_text(), "OFFLINE:p"), std::size_t{kPerches - 1});
             }
         }
         fs::permissions(h.vk() / "p150", fs::perms::owner_all);
#endif
     }},

    {"OneIdHasOneListener", Needs::nothing,
     [](Hostile& h) {
         // Folders for x in three places, one of them served.
         ASSERT_EQ(h.run({"poll", "x", "--once", "--pulse-interval", "0"}).exit_code(), 0);
         ASSERT_EQ(h.run({"poll", "x", "--parent", "p1", "--once", "--pulse-interval", "0"}).exit_code(), 0);
         std::optional<ToolOutput> served;
         std::thread listener([&] { served = h.run({"poll", "x", "--parent", "p2", "--pulse-interval", "120"}); });
         const fs::path served_info = h.vk() / "p2" / "nested" / "x" / "info.json";
         EXPECT_TRUE(eventually([&] { return fs::exists(served_info) && record_pid(served_info).value_or(0) != 0; }));
         for (const auto& words :
              {std::vector<std::string>{"poll", "x", "--parent", "p1", "--once", "--pulse-interval", "0"},
               {"poll", "x", "--once", "--pulse-interval", "0"},
               {"poll", "x", "--parent", "p3", "--once", "--pulse-interval", "0"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 1) << fmt::format("{}", fmt::join(words, " "));
             EXPECT_TRUE(contains(out.stderr_text(), "DUPLICATE: perch x")) << out.stderr_text();
         }
         const ToolOutput stop = h.run({"stop", "x"});
         listener.join();
         EXPECT_EQ(stop.exit_code(), 0) << stop.stderr_text();
         ASSERT_TRUE(served);
         EXPECT_FALSE(served->killed_at_limit()) << "the listener on p2/x was not stopped";
         for (const fs::path& perch : {h.vk() / "x", h.vk() / "p1" / "nested" / "x", h.vk() / "p2" / "nested" / "x"})
             EXPECT_FALSE(fs::exists(perch / "ready")) << text_of(perch) << " was not stopped";
     }},

    {"ALongLivedPerchStaysBoundedAndDeliversEachMessageOnce", Needs::nothing,
     [](Hostile& h) {
         constexpr int kKeep = 40;
         constexpr int kMessages = 400;
         const fs::path perch = h.registered_perch("l");
         const auto drain = [&] {
             return Hostile::run(h.vesk()
                                     .env("VESK_KEEP_DELIVERED", std::to_string(kKeep))
                                     .args({"poll", "l", "--pulse-interval", "1"}));
         };
         std::set<std::string> sent;
         for (int i = 0; i < kMessages; ++i) {
             const std::string name = fmt::format("{:04}.msg", i);
             write_file(perch / "inbox" / name, "m");
             sent.insert(name);
         }
         const auto first = delivered_files(drain());
         EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), sent);
         EXPECT_EQ(first.size(), sent.size()) << "a message went out twice";
         // Retention keeps the newest few; the rest left the spool with their marks.
         const std::size_t most = kKeep + kKeep / 4 + 16;
         EXPECT_LE(files_in(perch / "inbox"), most);
         EXPECT_LE(files_in(perch / "delivered"), most);
         EXPECT_TRUE(fs::exists(perch / "inbox" / fmt::format("{:04}.msg", kMessages - 1))) << "the newest was removed";
         write_file(perch / "inbox" / "later.msg", "m");
         EXPECT_EQ(delivered_files(drain()), std::vector<std::string>{"later.msg"});
     }},

    {"LiveStopNeverTakesItsOwnPollForAStranger", Needs::nothing,
     [](Hostile& h) {
         StopLiveOnExit stop(h.home(), "c");
         // A start and a stop take seconds under wine, milliseconds here.
         for (int cycle = 0; cycle < (kOnWindows ? 4 : 12); ++cycle) {
             ASSERT_EQ(h.run({"live", "start", "c", "--period", "600"}).exit_code(), 0);
             const ToolOutput out = h.run({"live", "stop", "c"});
             EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
             EXPECT_FALSE(contains(out.stderr_text(), "not signalling"))
                 << "cycle " << cycle << ": " << out.stderr_text();
         }
     }},
    {"AHandOverToANewerCopyLeavesTheAgentServedAndRecorded", Needs::nothing,
     [](Hostile& h) {
         // A newer copy is installed while the agent runs: the wrapper's next
         // poll, once a message ended the one before, defers to it, and the
         // wrapper goes on there as generation 1, which the agent's record
         // then names.
         StopLiveOnExit stop(h.home(), "g");
         ASSERT_EQ(h.run({"live", "start", "g", "--period", "600"}).exit_code(), 0);
         InstalledCopy install;
         write_file(plugin_manifest_path(h.home()), install.manifest());
         place_message(h.vk() / "g" / "nested" / "g-psyche" / "inbox", "wake.msg", "a newer copy is there");
         const fs::path log = h.vk() / "g" / "psyche-wrapper.log";
         EXPECT_TRUE(eventually([&] { return contains(read_file(log), "generation 1 running"); })) << read_file(log);
         EXPECT_TRUE(eventually([&] {
             const auto named = static_cast<platform::ProcessId>(record_pid(h.vk() / "g" / "info.json").value_or(0));
             return named != 0 && contains(read_file(log), fmt::format("generation 1 running as pid {}", named));
         })) << "the record does not name the wrapper that runs: "
             << read_file(log);
         EXPECT_TRUE(eventually([&] { return contains(out_lines(h.run({"list"})), "PSYCHE:g-psyche"); }))
             << "nobody serves the psyche: " << read_file(log);
         const auto serving = static_cast<platform::ProcessId>(record_pid(h.vk() / "g" / "info.json").value_or(0));
         const ToolOutput stopped = h.run({"live", "stop", "g"});
         EXPECT_TRUE(contains(stopped.stdout_text(), "STOPPED:g")) << stopped.stderr_text();
         EXPECT_TRUE(eventually([&] { return !platform::pid_alive(serving); })) << "generation 1 runs on";
     }},
};

class ToolFault : public testing::TestWithParam<FaultRow> {};

TEST_P(ToolFault, IsGone) {
    const FaultRow& row = GetParam();
    Hostile hostile;
#ifdef _WIN32
    if (row.needs == Needs::posix) GTEST_SKIP() << "needs FIFOs, signals or byte-string file names";
#endif
    if (row.needs == Needs::links) {
        std::error_code error;
        fs::create_symlink(hostile.outside() / "precious.txt", hostile.outside() / "probe", error);
        if (error) GTEST_SKIP() << "this system makes no symbolic links (wine, or Windows without the privilege)";
        fs::remove(hostile.outside() / "probe");
    }
    const auto before = snapshot(hostile.outside());
    row.check(hostile);
    EXPECT_EQ(snapshot(hostile.outside()), before) << "the folder outside the data folder changed";
}

INSTANTIATE_TEST_SUITE_P(Table, ToolFault, testing::ValuesIn(kFaultRows),
                         [](const testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
