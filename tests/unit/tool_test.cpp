// The stand-in vesk: its pure pieces directly, and the built executable driven
// through the process layer in throw-away homes.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/eventually.hpp"
#include "support/fixture_texts.hpp"
#include "support/fixtures.hpp"
#include "support/live_agent_stop.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in_home.hpp"
#include "support/stand_in_output.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"
#include "tool/base/failure.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/message_placement.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/routing/handoff_target.hpp"

using namespace test_support;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every path under `root`, with '/' between its parts on every system, to
// show that a run wrote nothing.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string path = platform::path_to_utf8(fs::relative(entry.path(), root));
#ifdef _WIN32
        std::replace(path.begin(), path.end(), '\\', '/');
#endif
        paths.insert(std::move(path));
    }
    return paths;
}

// The member `key` of the JSON object in `text`: a string's text, or a
// number's digits; empty when there is no such member.
std::string json_member(std::string_view text, std::string_view key) {
    const auto document = json::Document::parse(text);
    const auto member = document ? document->root().member(key) : std::nullopt;
    if (!member) return {};
    if (const auto string = member->as_string()) return std::string(*string);
    return member->compact_text();
}

std::string member_of(const fs::path& json_file, std::string_view key) {
    return json_member(read_file(json_file), key);
}

// ---------------------------------------------------------------------------
// Pure pieces

TEST(PerchId, AcceptsOnlyNamesThatStayInsideTheDataRoot) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"dup-bypass-test", true},
        {"a", true},
        {"a.b_c-9", true},
        {"a-", true},
        // Names Windows folds, trims or opens as a device name one folder
        // (or a device) for several ids.
        {"A.b_c-9", false},
        {"Alice", false},
        {"x.", false},
        {"a..", false},
        {"nul", false},
        {"NUL", false},
        {"con", false},
        {"nul.x", false},
        {"com1", false},
        {"lpt9.log", false},
        {"aux.tar.gz", false},
        {"nullish", true},
        {"com10", true},
        {"console", true},
        {"x.nul", true},
        {"-ag", false},
        {"--", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {".hidden", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"a b", false},
        {"a\nb", false},
        {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!tool::id_problem(c.id), c.valid) << '"' << c.id << '"';
}

TEST(MessagePlacement, AMessageOfAnotherSenderWithTheSameNameIsNeverReplaced) {
    const ScratchDir root;
    const auto veskery = tool::create_veskery(root.path());
    const tool::Perch perch = tool::make_flat_perch(veskery, "p");
    const auto lock = tool::lock_perch(veskery, "p");
    const fs::path inbox = perch.path_of("inbox");
    // A writer that takes no lock places its message under the same name
    // after this one's name was said: that message stays, and this one,
    // sent all the same, takes a free name beside it.
    std::string chosen;
    const std::string placed = tool::place_message(perch, lock, "second", std::string("b"), [&](const std::string& n) {
        chosen = n;
        write_file(inbox / n, "first");
    });
    EXPECT_NE(placed, chosen);
    EXPECT_EQ(read_file(inbox / chosen), "first") << "the first message was replaced";
    EXPECT_EQ(read_file(inbox / placed), "second") << "the message said sent was not placed";
    EXPECT_EQ(tree_of(perch.path()), (std::set<std::string>{"inbox", "inbox/" + chosen, "inbox/" + placed}))
        << "the staged copy was left behind";
    EXPECT_LT(chosen, placed) << "the message placed beside the other one left the order of sending";

    // The next sender's name is free before it is said, and the message
    // arrives under the name said, after the others.
    std::string said;
    const std::string name =
        tool::place_message(perch, lock, "third", std::string("b"), [&](const std::string& n) { said = n; });
    EXPECT_EQ(name, said);
    EXPECT_EQ(read_file(inbox / name), "third");
    EXPECT_LT(placed, name);
}

// The name a sender picks is taken before it picks it (a writer that takes no
// lock, or another pid namespace's sender with the same pid): it takes the
// next one, and the message said sent is the one placed.
TEST(MessagePlacement, ANameTakenBeforeItIsChosenGivesWayToTheNextOne) {
    const ScratchDir root;
    const auto veskery = tool::create_veskery(root.path());
    const tool::Perch perch = tool::make_flat_perch(veskery, "p");
    const auto lock = tool::lock_perch(veskery, "p");
    const fs::path inbox = perch.path_of("inbox");
    make_dirs(inbox);
    // The last time kept with the lock is ahead of the clock, so the next
    // name's time is known; the counter after this call's is the sender's.
    const std::int64_t ahead = platform::wall_clock_ns() + std::int64_t{24} * 3600 * 1'000'000'000;
    lock.write_note(fmt::format("{:020}\n", ahead));
    const std::string probe = platform::unique_name_part_at(ahead + 1);
    const auto counter = std::stoul(probe.substr(probe.rfind('-') + 1));
    const std::string taken = fmt::format("{}{}@b.msg", probe.substr(0, probe.rfind('-') + 1), counter + 1);
    write_file(inbox / taken, "another writer's");
    std::string said;
    const std::string placed =
        tool::place_message(perch, lock, "mine", std::string("b"), [&](const std::string& n) { said = n; });
    EXPECT_NE(said, taken);
    EXPECT_EQ(placed, said);
    EXPECT_EQ(read_file(inbox / taken), "another writer's") << "the other message was replaced";
    EXPECT_EQ(read_file(inbox / placed), "mine");
    EXPECT_LT(taken, placed) << "the message that gave way left the order of sending";
}

TEST(PerchId, ErrorNamesTheIdAndTheReason) {
    const auto message = tool::check_id("perch id", "a/b");
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, R"(invalid perch id "a/b": it may hold only letters, digits, '.', '_' and '-')");
}

// A wrapper mark reaches a poll in the environment's form and is kept in the
// psyche's record in JSON: both forms accept and refuse the same marks.
TEST(WrapperMark, BothFormsFollowOneRule) {
    const struct {
        std::uint64_t pid;
        std::string identity;
        bool valid;
    } cases[] = {
        {4242, "1700000000123", true}, {1, "x", true},    {4294967295, "~!", true}, {0, "123", false},
        {4294967296, "123", false},    {4242, "", false}, {4242, "12 34", false},   {4242, "12\x7f", false},
    };
    for (const auto& c : cases) {
        const auto from_text = tool::WrapperMark::from_text(std::to_string(c.pid) + ":" + c.identity);
        tool::PerchRecord record;
        json::Writer mark;
        mark.begin_object().key("pid").number(c.pid).key("identity").string(c.identity).end_object();
        record.set_extra_json(tool::kStartingWrapperKey, mark.text());
        const auto from_record = tool::starting_wrapper_of(record);
        EXPECT_EQ(from_text.has_value(), c.valid) << c.pid << ":" << c.identity;
        EXPECT_EQ(from_record.has_value(), c.valid) << c.pid << ":" << c.identity;
        if (from_text && from_record) {
            EXPECT_EQ(from_text->pid, from_record->pid);
            EXPECT_EQ(from_text->identity, from_record->identity);
        }
    }
}

// find_handoff_target against files laid in a scratch directory; the "running
// executable" is a plain file there, so nothing is launched.
class HandoffTarget : public testing::Test {
protected:
    HandoffTarget() {
        make_dirs(own_dir());
        write_file(own_exe(), "running copy");
    }

    fs::path own_dir() const { return scratch_.path() / "running"; }
    fs::path own_exe() const { return own_dir() / "vesk"; }
    fs::path manifest() const { return scratch_.path() / "installed_plugins.json"; }

    // An install directory holding a different file under the running copy's name.
    fs::path install_other_copy(const char* name) {
        const fs::path dir = scratch_.path() / name;
        make_dirs(dir);
        write_file(dir / "vesk", "newer copy");
        return dir;
    }

    std::optional<fs::path> target() const { return tool::find_handoff_target(manifest(), own_exe()); }

    ScratchDir scratch_;
};

TEST_F(HandoffTarget, IsTheOtherCopyTheManifestNames) {
    const fs::path dir = install_other_copy("newer");
    write_file(manifest(), manifest_json(dir));
    ASSERT_TRUE(target());
    EXPECT_EQ(*target(), dir / "vesk");
}

TEST_F(HandoffTarget, IsAbsentWheneverNoOtherCopyIsNamed) {
    const fs::path other = install_other_copy("newer");
    const fs::path empty_dir = scratch_.path() / "empty";
    make_dirs(empty_dir);
    const fs::path link_dir = scratch_.path() / "linked";
    make_dirs(link_dir);
    std::error_code link_error;  // Windows allows links only with a privilege; then that case checks an empty dir
    fs::create_symlink(own_exe(), link_dir / "vesk", link_error);

    const struct {
        const char* situation;
        std::optional<std::string> manifest_text;
    } cases[] = {
        {"no manifest", std::nullopt},
        {"not JSON", "NOT JSON"},
        {"other plugin only", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})"},
        {"empty install path", R"({"plugins":{"zel@quenta":[{"installPath":""}]}})"},
        {"relative install path", R"({"plugins":{"zel@quenta":[{"installPath":"newer"}]}})"},
        {"directory without the tool", manifest_json(empty_dir)},
        {"the running copy's own directory", manifest_json(own_dir())},
        {"a link to the running copy", manifest_json(link_dir)},
        {"a directory that does not exist", manifest_json(other / "missing")},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(manifest(), ignored);
        if (c.manifest_text) write_file(manifest(), *c.manifest_text);
        EXPECT_FALSE(target()) << c.situation << ": got " << text_of(target().value_or(""));
    }
}

// ---------------------------------------------------------------------------
// The built stand-in

class StandIn : public testing::Test, protected StandInHome {};

// A run that hangs fails the test at the caller's line and lets the test go
// on, also when a row runs it on a thread of its own.
void run_a_hanging_poll_on_a_thread() {
    const StandInHome home;
    std::thread thread(
        [&] { (void)StandInHome::run(home.vesk({"poll", "hangs", "--pulse-interval", "600"}).timeout(1s)); });
    thread.join();
}

TEST(StandInHomes, ARunThatHangsFailsTheTestAndLetsItGoOn) {
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(run_a_hanging_poll_on_a_thread(),
                                           "vesk poll hangs --pulse-interval 600 did not end within its 1 s limit");
}

TEST_F(StandIn, ExitCodesTellTheOutcomesApart) {
    const struct {
        std::vector<std::string> words;
        int exit_code;
        const char* stream;  // "out" or "err"
        const char* text;
    } cases[] = {
        {{"--version"}, 0, "out", "1.11.17"},
        {{"--help"}, 0, "out", "Rozirid vesk messaging for Claude Code"},
        {{}, 2, "err", "Usage"},
        {{"poll"}, 2, "err", "error:"},
        {{"ring", "x"}, 3, "err", "'ring' is not provided by this build"},
        {{"ask", "x"}, 3, "err", "'ask' is not provided by this build"},
        {{"live", "list"}, 3, "err", "'live list' is not provided by this build"},
        {{"stop"}, 2, "err", "stop needs a perch id or --all"},
        {{"live", "stop"}, 2, "err", "live stop needs an agent id or --all"},
        {{"live", "start", "a1", "--period", "0"}, 2, "err", "--period must be at least 1 second"},
        {{"send", "nobody"}, 1, "err", "unknown target perch nobody"},
        {{"stop", "nobody"}, 1, "err", "no perch nobody"},
        {{"live", "stop", "nobody"}, 0, "err", "live agent nobody is not running"},
    };
    for (const auto& c : cases) {
        const ToolOutput out = vesk().args(c.words).output("failed to run the stand-in");
        const std::string shown = fmt::format("{}", fmt::join(c.words, " "));
        EXPECT_EQ(out.exit_code(), c.exit_code) << shown << "\nstderr: " << out.stderr_text();
        const std::string stream = std::string(c.stream) == "out" ? out.stdout_text() : out.stderr_text();
        EXPECT_TRUE(contains(stream, c.text)) << shown << "\nstd" << c.stream << ": " << stream;
    }
}

TEST_F(StandIn, ListAndWhoamiShowOnlinePerchesByTheirRecordedProcess) {
    make_perch(home(), "on");  // names this test program, which runs
    const fs::path off = veskery() / "off";
    make_dirs(off / "inbox");
    write_file(off / "info.json", listener_record("off", 4294967295U));

    const struct {
        std::vector<std::string> words;
        const char* session;
        int exit_code;
        std::string out;
    } cases[] = {
        {{"list"}, "", 0, "LISTENER:on\n"},
        {{"list", "--all"}, "", 0, "OFFLINE:off\nLISTENER:on\n"},
        {{"list", "--offline"}, "", 0, "OFFLINE:off\n"},
        {{"whoami"}, "test", 0, "on\n"},
        {{"whoami"}, "another-session", 1, ""},
        {{"whoami"}, "", 1, ""},
        {{"whoami"}, "my session:1", 2, ""},  // whoami needs it, so it refuses an invalid one
    };
    for (const auto& c : cases) {
        const ToolOutput out =
            vesk().env("VESK_SESSION_ID", c.session).args(c.words).output("failed to run the stand-in");
        const std::string shown = fmt::format("{} (session '{}')", fmt::join(c.words, " "), c.session);
        EXPECT_EQ(out.exit_code(), c.exit_code) << shown << "\nstderr: " << out.stderr_text();
        EXPECT_EQ(out_lines(out), c.out) << shown;
    }
}

TEST_F(StandIn, AnInheritedSessionIdThatIsNoSessionIdIsIgnoredWithOneWarning) {
    const std::string odds[] = {"my session:1", "--", std::string(129, 's'), "../../escaped"};
    for (const std::string& odd : odds) {
        const ToolOutput poll = vesk()
                                    .env("VESK_SESSION_ID", odd)
                                    .args({"poll", "odd", "--once", "--pulse-interval", "0"})
                                    .output("failed to run vesk poll");
        EXPECT_EQ(poll.exit_code(), 0) << odd << "\n" << poll.stderr_text();
        const std::string err = poll.stderr_text();
        const std::string_view warning = "vesk: ignoring VESK_SESSION_ID";
        EXPECT_TRUE(contains(err, warning)) << err;
        EXPECT_EQ(err.find(warning), err.rfind(warning)) << "said more than once: " << err;
        const std::string recorded = member_of(veskery() / "odd" / "info.json", "session_id");
        EXPECT_FALSE(recorded.empty());
        EXPECT_NE(recorded, odd);

        // Given on the command line it is the caller's own word, and refused.
        const ToolOutput given = vesk()
                                     .args({"poll", "odd", "--session-id=" + odd, "--once", "--pulse-interval", "0"})
                                     .output("failed to run vesk poll");
        EXPECT_EQ(given.exit_code(), 2) << odd;
        EXPECT_TRUE(contains(given.stderr_text(), "invalid session id from --session-id")) << given.stderr_text();
    }
    const ToolOutput whoami =
        vesk().env("VESK_SESSION_ID", "my session:1").arg("whoami").output("failed to run vesk whoami");
    EXPECT_EQ(whoami.exit_code(), 2);
    EXPECT_TRUE(contains(whoami.stderr_text(),
                         "vesk: invalid session id from VESK_SESSION_ID \"my session:1\": it may hold only letters, "
                         "digits, '.', '_' and '-'"))
        << whoami.stderr_text();
}

TEST_F(StandIn, MalformedPerchRecordsAreNamedAndPassedOver) {
    make_perch(home(), "good");
    const fs::path not_json = veskery() / "not-json";
    make_dirs(not_json / "inbox");
    write_file(not_json / "info.json", "NOT JSON");
    const fs::path wrong_shape = veskery() / "wrong-shape";
    make_dirs(wrong_shape / "inbox");
    write_file(wrong_shape / "info.json", R"({"vesk_id":"wrong-shape","started":"x","mode":"listen","pid":"7"})");

    const ToolOutput list = vesk().args({"list", "--all"}).output("failed to run vesk list");
    EXPECT_EQ(list.exit_code(), 0) << list.stderr_text();
    EXPECT_EQ(out_lines(list), "LISTENER:good\n");
    EXPECT_TRUE(contains(list.stderr_text(), text_of(not_json / "info.json") + " is malformed: it is not valid JSON"))
        << list.stderr_text();
    EXPECT_TRUE(contains(list.stderr_text(),
                         text_of(wrong_shape / "info.json") + " is malformed: key \"pid\" is not a process id"))
        << list.stderr_text();

    // A listener replaces the broken record with its own.
    const ToolOutput poll =
        vesk().args({"poll", "not-json", "--once", "--pulse-interval", "0"}).output("failed to run vesk poll");
    EXPECT_EQ(poll.exit_code(), 0) << poll.stderr_text();
    EXPECT_TRUE(contains(poll.stderr_text(), text_of(not_json / "info.json"))) << poll.stderr_text();
    EXPECT_EQ(member_of(not_json / "info.json", "vesk_id"), "not-json");
}

TEST_F(StandIn, HostileIdsAreRefusedBeforeAnyFileIsTouched) {
    // From veskery, "../../../escaped" would land beside the home.
    const std::string up = "../../../escaped";
    make_perch(home(), "ok");
    const fs::path watched = home().parent_path();
    const auto before = tree_of(home());

    const std::vector<std::vector<std::string>> cases = {
        {"poll", up, "--once", "--pulse-interval", "0"},
        {"poll", "a/b", "--once", "--pulse-interval", "0"},
        {"poll", "", "--once", "--pulse-interval", "0"},
        {"poll", ".hidden", "--once", "--pulse-interval", "0"},
        {"poll", "fine", "--parent", up, "--once", "--pulse-interval", "0"},
        {"send", up},
        {"send", "ok", up},
        {"stop", up},
        {"live", "start", up},
        {"live", "start", std::string(60, 'a')},  // its psyche id would be too long
        {"live", "stop", up},
        {"_psyche-wrapper", up, "1", "0", "s"},
    };
    for (const auto& words : cases) {
        const ToolOutput out = vesk().args(words).output("failed to run the stand-in");
        const std::string shown = fmt::format("{}", fmt::join(words, " "));
        EXPECT_EQ(out.exit_code(), 2) << shown << "\nstderr: " << out.stderr_text();
        EXPECT_TRUE(contains(out.stderr_text(), "vesk: invalid")) << shown << "\nstderr: " << out.stderr_text();
        EXPECT_EQ(tree_of(home()), before) << shown;
        EXPECT_FALSE(fs::exists(watched / "escaped")) << shown;
    }
}

// `send` reads its body from standard input: a file given as the tool's input.
ToolOutput send_file(const fs::path& home, const fs::path& body, std::initializer_list<std::string_view> words) {
    ToolCommand command = stand_in_command(home);
    command.input_file(body).arg("send").args(words);
    return command.output("failed to run vesk send");
}

TEST_F(StandIn, SendThenPollDeliversEachMessageOnceAndKeepsTheSpool) {
    const auto poll_once = [&](std::initializer_list<std::string_view> extra) {
        ToolCommand command = vesk();
        command.args({"poll", "inbox-test", "--once", "--pulse-interval", "0"});
        command.args(extra);
        return command.output("failed to run vesk poll");
    };
    // Registering the perch first: sending to an unknown perch is refused.
    ASSERT_EQ(poll_once({}).exit_code(), 0);

    write_file(home() / "body.txt", "hello \"there\"\nsecond line");
    const ToolOutput sent = send_file(home(), home() / "body.txt", {"inbox-test", "alice"});
    ASSERT_EQ(sent.exit_code(), 0) << sent.stderr_text();
    const fs::path inbox = veskery() / "inbox-test" / "inbox";
    ASSERT_EQ(tree_of(inbox).size(), 1U);

    const ToolOutput delivered = poll_once({});
    EXPECT_EQ(delivered.exit_code(), 0) << delivered.stderr_text();
    const std::string out = delivered.stdout_text();
    ASSERT_TRUE(out.starts_with("EVENT ")) << out;
    const std::string event = out.substr(6);
    EXPECT_EQ(json_member(event, "from"), "alice") << out;
    EXPECT_EQ(json_member(event, "content"), "hello \"there\"\nsecond line") << out;
    EXPECT_EQ(tree_of(inbox).size(), 1U) << "delivering must leave the message file in place";

    const ToolOutput again = poll_once({});
    EXPECT_EQ(out_lines(again), "PULSE_TRIGGER\n") << "a delivered message must not come again";

    const ToolOutput reset = poll_once({"--setup"});
    EXPECT_EQ(out_lines(reset), "PULSE_TRIGGER\n");
    EXPECT_TRUE(tree_of(inbox).empty()) << "--setup empties the spool";
}

// Bytes that a text-mode stream would change pass through unchanged: a
// carriage return before a line end, 0x1A (which ends text input on
// Windows) and NUL, into the inbox and out in the EVENT line, whose own line
// end is a bare "\n".
TEST_F(StandIn, SendAndPollPassEveryByteThrough) {
    ASSERT_EQ(vesk().args({"poll", "bytes", "--once", "--pulse-interval", "0"}).output("poll").exit_code(), 0);
    const char raw[] = "line1\r\nline2\x1a"
                       "after\0end\r\n";
    const std::string body(raw, sizeof raw - 1);
    write_file(home() / "body.bin", body);
    const ToolOutput sent = send_file(home(), home() / "body.bin", {"bytes"});
    ASSERT_EQ(sent.exit_code(), 0) << sent.stderr_text();
    EXPECT_FALSE(contains(sent.stdout_text(), "\r")) << "a printed line ends in \\r\\n";
    std::string stored;
    for (const auto& entry : fs::directory_iterator(veskery() / "bytes" / "inbox")) stored = read_file(entry.path());
    EXPECT_EQ(stored, body);
    const ToolOutput delivered = vesk().args({"poll", "bytes", "--once", "--pulse-interval", "0"}).output("poll");
    const std::string out = delivered.stdout_text();
    ASSERT_TRUE(out.starts_with("EVENT ") && out.ends_with("}\n")) << out;
    EXPECT_EQ(json_member(out.substr(6), "content"), body);
}

#ifndef _WIN32
// A chain root relays to the installed copy; when that copy finds an even
// newer one (the manifest changed under it) it bubbles, and the root follows.
// The middle copy is a script that rewrites the manifest and then runs a real
// copy: the update happens exactly between the hops.
class RelayChain : public StandIn {
protected:
    // An install directory whose "vesk" first points the manifest at `next`.
    fs::path install_updating_copy(const char* name, const fs::path& next) {
        const fs::path dir = install_.path() / name;
        make_dirs(dir / "real");
        fs::copy_file(stand_in_path(), dir / "real" / stand_in_path().filename());
        write_file(dir / "next-manifest.json", manifest_json(next));
        const fs::path script = dir / stand_in_path().filename();
        write_file(script, fmt::format("#!/bin/sh\ncp '{}' '{}' && exec '{}' \"$@\"\n",
                                       text_of(dir / "next-manifest.json"), text_of(plugin_manifest_path(home())),
                                       text_of(dir / "real" / stand_in_path().filename())));
        fs::permissions(script, fs::perms::owner_all);
        return dir;
    }

    fs::path install_plain_copy(const char* name) {
        const fs::path dir = install_.path() / name;
        make_dirs(dir);
        fs::copy_file(stand_in_path(), dir / stand_in_path().filename());
        return dir;
    }

    ToolOutput poll_as_chain_root() {
        make_dirs(veskery() / "relay-test" / "inbox");
        write_file(veskery() / "relay-test" / "inbox" / "a.msg", "relayed hello");
        // The guard keeps the root from trampolining: it is to relay.
        return vesk()
            .env("ZEL_TRAMPOLINE_GUARD", "1")
            .args({"poll", "relay-test", "listen", "--once", "--pulse-interval", "10"})
            .output("failed to run vesk poll");
    }

    ScratchDir install_;
};

TEST_F(RelayChain, RootFollowsABubbleToTheNewerCopyWhichServes) {
    const fs::path newest = install_plain_copy("newest");
    const fs::path middle = install_updating_copy("middle", newest);
    write_file(plugin_manifest_path(home()), manifest_json(middle));

    const ToolOutput out = poll_as_chain_root();
    const std::string err = out.stderr_text();
    EXPECT_EQ(out.exit_code(), 0) << err;
    EXPECT_TRUE(contains(err, "HANDOFF:relay-test target=" + text_of(middle / stand_in_path().filename()))) << err;
    EXPECT_TRUE(contains(err, "HANDOFF_BUBBLE:relay-test newer=" + text_of(newest / stand_in_path().filename())))
        << err;
    EXPECT_TRUE(contains(err, "HANDOFF:relay-test target=" + text_of(newest / stand_in_path().filename()))) << err;
    // The newest copy served the perch, its output passed straight through.
    EXPECT_TRUE(contains(out.stdout_text(), R"("content":"relayed hello")")) << out.stdout_text();
    EXPECT_EQ(member_of(veskery() / "relay-test" / "info.json", "state"), "listener");
}

TEST_F(RelayChain, RootGivesUpWhenEveryCopyDefersAgain) {
    // Two copies that keep naming each other as the newer one.
    const fs::path first = install_.path() / "first";
    const fs::path second = install_updating_copy("second", first);
    install_updating_copy("first", second);
    write_file(plugin_manifest_path(home()), manifest_json(first));

    const ToolOutput out = poll_as_chain_root();
    EXPECT_EQ(out.exit_code(), 1) << out.stderr_text();
    EXPECT_TRUE(contains(out.stderr_text(), "gave up relaying perch relay-test after 4 hops")) << out.stderr_text();
    EXPECT_FALSE(contains(out.stdout_text(), "EVENT")) << "no copy may have served the perch";
    EXPECT_FALSE(fs::exists(veskery() / "relay-test" / "delivered" / "a.msg")) << "no copy may have served the perch";
    // The root held the perch while it relayed, and let it go.
    EXPECT_EQ(member_of(veskery() / "relay-test" / "info.json", "state"), "stopped");
}
#endif

TEST_F(StandIn, TrampolineThatCannotRunTheTargetCarriesOnLocally) {
    ScratchDir install;
    write_file(install.path() / stand_in_path().filename(), "not a program");  // exists, cannot be run
    write_file(plugin_manifest_path(home()), manifest_json(install.path()));

    const ToolOutput out = vesk().arg("list").output("failed to run vesk list");
    EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
    EXPECT_TRUE(contains(out.stderr_text(), "HANDOFF: trampoline -> ")) << out.stderr_text();
    EXPECT_TRUE(contains(out.stderr_text(), "trampoline exec failed: ")) << out.stderr_text();
    EXPECT_TRUE(contains(out.stderr_text(), "No online listeners.")) << out.stderr_text();
}

TEST_F(StandIn, LiveStopEndsTheWrapperAndThePollItRuns) {
    // Stopped again on the way out, and by the interrupt cleanup should the
    // test program be interrupted while the agent runs.
    const StopLiveOnExit stop_on_exit(home(), "agent1");
    // A long period keeps one poll alive for the whole test.
    const ToolOutput started =
        vesk().args({"live", "start", "agent1", "--period", "600"}).output("failed to run live start");
    ASSERT_EQ(started.exit_code(), 0) << started.stderr_text();
    const fs::path agent_info = veskery() / "agent1" / "info.json";
    const fs::path psyche_info = veskery() / "agent1" / "nested" / "agent1-psyche" / "info.json";
    const auto wrapper = record_pid(agent_info).value_or(0);
    ASSERT_NE(wrapper, 0U);
    platform::ProcessId poll = 0;
    const bool poll_registered = eventually([&] {
        poll = record_pid(psyche_info).value_or(0);
        return poll != 0;
    });
    // Stop before asserting, so a failure leaves nothing running.
    const auto stop = [&] { return vesk().args({"live", "stop", "agent1"}).output("failed to run live stop"); };
    if (!poll_registered) stop();
    ASSERT_TRUE(poll_registered) << "the wrapper's poll never registered; log:\n"
                                 << read_file(veskery() / "agent1" / "psyche-wrapper.log");
    EXPECT_TRUE(platform::pid_alive(wrapper));
    EXPECT_TRUE(platform::pid_alive(poll));

    const ToolOutput twice = vesk().args({"live", "start", "agent1"}).output("failed to run live start");
    EXPECT_EQ(twice.exit_code(), 1);
    EXPECT_TRUE(contains(twice.stderr_text(), "live agent agent1 is already running")) << twice.stderr_text();

    const ToolOutput stopped = stop();
    EXPECT_EQ(stopped.exit_code(), 0) << stopped.stderr_text();
    EXPECT_TRUE(eventually([&] { return !platform::pid_alive(wrapper) && !platform::pid_alive(poll); }))
        << "wrapper " << wrapper << " alive: " << platform::pid_alive(wrapper) << ", poll " << poll
        << " alive: " << platform::pid_alive(poll);
    EXPECT_EQ(member_of(agent_info, "state"), "stopped");
    EXPECT_EQ(member_of(psyche_info, "state"), "stopped");
    EXPECT_FALSE(fs::exists(veskery() / "agent1" / "nested" / "agent1-psyche" / "ready"));

    const ToolOutput again = stop();
    EXPECT_EQ(again.exit_code(), 0) << "stopping a stopped agent is not an error: " << again.stderr_text();
}

}  // namespace
