// The stand-in tried as a hostile user would. Delivery and the store: each message delivered exactly once across failed
// writes, kills, stops, takeovers and full disks, one listener per id, bounded over a long life.
// The fixture and the check every row shares are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

const FaultRow kDeliveryAndStoreRows[] = {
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

    {"AReusedPidHoldsNoPerch", Needs::nothing,
     [](Hostile& h) {
         // This program's pid, with the identity of a process that ended long ago.
         make_dirs(h.veskery() / "p" / "inbox");
         write_file(h.veskery() / "p" / "info.json", perch_record({.id = "p",
                                                                   .mode = "listen",
                                                                   .pid = platform::current_pid(),
                                                                   .state = "listener",
                                                                   .pid_identity = "an-ended-process"}));
         const ToolOutput out = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
         EXPECT_FALSE(contains(out.stderr_text(), "DUPLICATE:"));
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

    {"AStopNeverTearsADelivery", Needs::nothing,
     [](Hostile& h) {
         // A large message takes a while to write out: the stop comes while
         // its EVENT line is being written, or just before or after. (Wine's
         // file writes are slow: a smaller one there keeps the row quick.)
         const std::string body(kOnWindows ? (4u << 20) : (16u << 20), 'x');
         StopLiveOnExit stop(h.home(), "s");
         const fs::path psyche = h.veskery() / "s" / "nested" / "s-psyche";
         const fs::path log = h.veskery() / "s" / "psyche-wrapper.log";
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

    {"OneIdHasOneListener", Needs::nothing,
     [](Hostile& h) {
         // Folders for x in three places, one of them served.
         ASSERT_EQ(h.run({"poll", "x", "--once", "--pulse-interval", "0"}).exit_code(), 0);
         ASSERT_EQ(h.run({"poll", "x", "--parent", "p1", "--once", "--pulse-interval", "0"}).exit_code(), 0);
         std::optional<ToolOutput> served;
         std::thread listener([&] { served = h.run({"poll", "x", "--parent", "p2", "--pulse-interval", "120"}); });
         const fs::path served_info = h.veskery() / "p2" / "nested" / "x" / "info.json";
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
         for (const fs::path& perch :
              {h.veskery() / "x", h.veskery() / "p1" / "nested" / "x", h.veskery() / "p2" / "nested" / "x"})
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

    {"ASendGoesWhereTheIdsListenerIs", Needs::nothing,
     [](Hostile& h) {
         // An offline flat bob, and bob's only listener nested under p.
         h.registered_perch("bob");
         std::optional<ToolOutput> served;
         std::thread listener([&] { served = h.run({"poll", "bob", "--parent", "p", "--pulse-interval", "120"}); });
         const fs::path nested = h.veskery() / "p" / "nested" / "bob";
         EXPECT_TRUE(eventually([&] { return record_pid(nested / "info.json").value_or(0) != 0; }));
         const ToolOutput sent = h.send("bob", "for the listener");
         EXPECT_EQ(sent.exit_code(), 0) << sent.stderr_text();
         const bool delivered = eventually([&] { return files_in(nested / "delivered") == 1; });
         h.run({"stop", "bob"});
         listener.join();
         EXPECT_TRUE(delivered) << "the message did not reach bob's listener";
         EXPECT_EQ(files_in(h.veskery() / "bob" / "inbox"), 0U) << "the message went into the offline flat perch";
         ASSERT_TRUE(served);
         EXPECT_TRUE(contains(served->stdout_text(), "\"content\":\"for the listener\"")) << served->stdout_text();
     }},

    {"APollThatCannotTellWhetherTheIdIsHeldIsRefused", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         std::optional<ToolOutput> served;
         std::thread listener([&] { served = h.run({"poll", "x", "--parent", "p", "--pulse-interval", "120"}); });
         const fs::path nested = h.veskery() / "p" / "nested" / "x";
         EXPECT_TRUE(eventually([&] { return record_pid(nested / "info.json").value_or(0) != 0; }));
         const auto holder = record_pid(nested / "info.json");
         // The folder that holds the listener cannot be read: nobody can tell
         // whether x is held, so no second listener may register.
         fs::permissions(h.veskery() / "p", fs::perms::none);
         const ToolOutput second = Hostile::run(
             Hostile::without_reading_everything(h.vesk().args({"poll", "x", "--once", "--pulse-interval", "0"})));
         fs::permissions(h.veskery() / "p", fs::perms::owner_all);
         h.run({"stop", "x"});
         listener.join();
         EXPECT_EQ(second.exit_code(), 1) << second.stderr_text();
         EXPECT_TRUE(contains(second.stderr_text(), "cannot tell whether another listener holds perch x"))
             << second.stderr_text();
         EXPECT_TRUE(contains(second.stderr_text(), text_of(h.veskery() / "p"))) << second.stderr_text();
         EXPECT_FALSE(fs::exists(h.veskery() / "x" / "info.json")) << "a second listener registered";
         EXPECT_EQ(record_pid(nested / "info.json"), holder);
#endif
     }},

    {"TwoChainRootsAtOnceStartOneListener", Needs::nothing,
     [](Hostile& h) {
         InstalledCopy install;
         write_file(plugin_manifest_path(h.home()), install.manifest());
         // Each root relays to the installed copy, which serves until its
         // pulse: long enough that the two overlap even on a loaded machine.
         for (int round = 0; round < 3; ++round) {
             const std::string id = fmt::format("c{}", round);
             const ToolCommand root =
                 h.vesk().env("ZEL_TRAMPOLINE_GUARD", "1").args({"poll", id, "--pulse-interval", "3"});
             const auto outs = all_at_once({root, root});
             ASSERT_EQ(outs.size(), 2U);
             int served = 0;
             int refused = 0;
             for (const auto& out : outs) {
                 if (out.exit_code() == 0 && contains(out.stdout_text(), "PULSE_TRIGGER")) ++served;
                 if (out.exit_code() == 1 && contains(out.stderr_text(), "DUPLICATE: perch " + id)) ++refused;
             }
             EXPECT_EQ(served, 1) << "round " << round << ": " << outs[0].stderr_text() << "\n"
                                  << outs[1].stderr_text();
             EXPECT_EQ(refused, 1) << "round " << round << ": " << outs[0].stderr_text() << "\n"
                                   << outs[1].stderr_text();
         }
     }},

    {"AnEventLineIsWholeOrAbsentOnAFullDisk", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         SmallDisk disk(h.home() / "small-disk");
         if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
         const fs::path perch = h.registered_perch("p");
         const fs::path out = disk.path() / "events.log";
         const std::string poll = fmt::format("exec \"$0\" poll p --once --pulse-interval 0 >>'{}'", text_of(out));
         // The line is far larger than the room left, so its write stops part way.
         place_message(perch / "inbox", "a.msg", std::string(512 * 1024, 'a'));
         disk.fill_space(64 * 1024);
         const ToolOutput full = h.shell(poll);
         disk.free();
         EXPECT_EQ(full.exit_code(), 1) << full.stderr_text();
         EXPECT_TRUE(contains(full.stderr_text(), "No space left on device")) << full.stderr_text();
         EXPECT_EQ(fs::exists(out) ? fs::file_size(out) : 0U, 0U) << "the torn part of the line stayed";
         // Pending still: it goes out whole, and the next one after it.
         place_message(perch / "inbox", "b.msg", "after");
         fs::last_write_time(perch / "inbox" / "b.msg", fs::last_write_time(perch / "inbox" / "a.msg") + 1s);
         EXPECT_EQ(h.shell(poll).exit_code(), 0);
         EXPECT_EQ(h.shell(poll).exit_code(), 0);
         const std::string text = read_file(out);
         EXPECT_EQ(torn_events(text), 0U);
         EXPECT_EQ(count_of(text, "\"file\":\"a.msg\""), 1U);
         EXPECT_EQ(count_of(text, "\"file\":\"b.msg\""), 1U);
#endif
     }},

    {"ADirectoryInTheDeliveryMarksIsPassedOver", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         make_dirs(perch / "delivered" / "stray");
         write_file(perch / "inbox" / "m.msg", "still served");
         for (int poll = 0; poll < 2; ++poll) {
             const ToolOutput out = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
             EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
             EXPECT_EQ(delivered_files(out),
                       poll == 0 ? std::vector<std::string>{"m.msg"} : std::vector<std::string>{});
             EXPECT_TRUE(contains(out.stderr_text(), "stray: it is no delivery mark")) << out.stderr_text();
         }
         EXPECT_TRUE(fs::is_directory(perch / "delivered" / "stray"));
     }},

    {"ARetentionSettingNearTheLargestNumberRemovesNothing", Needs::nothing,
     [](Hostile& h) {
         // keep + keep/4 + 16 is 2^64 for this keep: a wrapping threshold is 0.
         const fs::path perch = h.registered_perch("k");
         constexpr int kMessages = 20;
         for (int i = 0; i < kMessages; ++i) write_file(perch / "inbox" / fmt::format("{:02}.msg", i), "m");
         // Past the largest number too: more than any count reaches, so everything is kept.
         for (const char* keep :
              {"14757395258967641280", "18446744073709551615", "18446744073709551616", "99999999999999999999999"}) {
             const ToolOutput out = h.run(
                 h.vesk().env("VESK_KEEP_DELIVERED", keep).args({"poll", "k", "--setup", "--pulse-interval", "0"}));
             EXPECT_EQ(out.exit_code(), 0) << keep << ": " << out.stderr_text();
             EXPECT_FALSE(contains(out.stderr_text(), "not a whole number")) << keep << ": " << out.stderr_text();
             for (int i = 0; i < kMessages; ++i) write_file(perch / "inbox" / fmt::format("{:02}.msg", i), "m");
             const ToolOutput drain =
                 h.run(h.vesk().env("VESK_KEEP_DELIVERED", keep).args({"poll", "k", "--pulse-interval", "0"}));
             EXPECT_EQ(drain.exit_code(), 0) << keep << ": " << drain.stderr_text();
             EXPECT_EQ(delivered_files(drain).size(), std::size_t{kMessages}) << keep;
             EXPECT_EQ(files_in(perch / "inbox"), std::size_t{kMessages}) << keep << ": retention removed messages";
         }
     }},

    {"ASendThatIsNotUtf8IsRefusedAndWritesNothing", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         // Two different bodies a listener would print as the same text.
         for (const std::string& body : {std::string("caf\xe9"), std::string("caf\xff"), std::string("\xed\xa0\x80")}) {
             const ToolOutput sent = h.send("p", body);
             EXPECT_EQ(sent.exit_code(), 1) << sent.stderr_text();
             EXPECT_TRUE(contains(sent.stderr_text(), "not UTF-8")) << sent.stderr_text();
         }
         EXPECT_EQ(files_in(perch / "inbox"), 0U);
         EXPECT_EQ(files_in(perch), 4U) << "something was left beside the inbox";  // inbox, delivered, ready, record
         EXPECT_EQ(h.send("p", "caf\xc3\xa9").exit_code(), 0);
     }},

    {"ACommandThatCannotSayItsAnswerSaysSoOnceAndSendsNothing", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path perch = h.registered_perch("q");
         const ToolOutput send = h.shell("echo hi | \"$0\" send q >/dev/full");
         EXPECT_EQ(send.exit_code(), 1);
         EXPECT_EQ(count_of(send.stderr_text(), "cannot write to standard output"), 1U) << send.stderr_text();
         EXPECT_TRUE(contains(send.stderr_text(), "nothing was sent")) << send.stderr_text();
         EXPECT_EQ(files_in(perch / "inbox"), 0U) << "a send that failed sent its message";
         EXPECT_EQ(files_in(perch), 4U) << "the staged message was left behind";
         // A stop is done when it cannot say so; it says that, once.
         const ToolOutput stop = h.shell("exec \"$0\" stop q >/dev/full");
         EXPECT_EQ(stop.exit_code(), 1);
         EXPECT_EQ(count_of(stop.stderr_text(), "cannot write to standard output"), 1U) << stop.stderr_text();
         EXPECT_TRUE(contains(stop.stderr_text(), "perch q was stopped all the same")) << stop.stderr_text();
         EXPECT_FALSE(fs::exists(perch / "ready"));
         // A live start that cannot say so leaves nothing running: the
         // caller who sees it fail and starts again gets one agent.
         StopLiveOnExit stop_agent(h.home(), "s");
         const ToolOutput start = h.shell("exec \"$0\" live start s --period 600 >/dev/full");
         EXPECT_EQ(start.exit_code(), 1);
         EXPECT_EQ(count_of(start.stderr_text(), "cannot write to standard output"), 1U) << start.stderr_text();
         EXPECT_TRUE(contains(start.stderr_text(), "live agent s was stopped again")) << start.stderr_text();
         const auto wrapper = static_cast<platform::ProcessId>(record_pid(h.veskery() / "s" / "info.json").value_or(0));
         EXPECT_TRUE(eventually([&] { return wrapper == 0 || !platform::pid_alive(wrapper); }))
             << "the wrapper of a failed start runs on";
         const ToolOutput again = h.run({"live", "start", "s", "--period", "600"});
         EXPECT_EQ(again.exit_code(), 0) << again.stderr_text();
         EXPECT_TRUE(contains(again.stdout_text(), "STARTED:s")) << again.stderr_text();
#endif
     }},

    {"ABacklogIsOnlyAShortcut", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         // Enough pending messages that a poll keeps their names as a backlog.
         const fs::path perch = h.registered_perch("b");
         const fs::path inbox = perch / "inbox";
         constexpr int kLaid = 100;
         for (int i = 0; i < kLaid; ++i) write_file(inbox / fmt::format("m{:03}.msg", i), "laid");
         std::map<std::string, int> times;
         const auto poll_once = [&] {
             const auto files = delivered_files(h.run({"poll", "b", "--once", "--pulse-interval", "0"}));
             for (const auto& file : files) ++times[file];
             return files;
         };
         EXPECT_EQ(poll_once(), std::vector<std::string>{"m000.msg"});
         ASSERT_TRUE(fs::exists(perch / "backlog"));
         // Laid by another program, named to come first: the inbox's last write moved.
         write_file(inbox / "a-first.msg", "foreign");
         fs::last_write_time(inbox, fs::last_write_time(inbox) + 2s);
         EXPECT_EQ(poll_once(), std::vector<std::string>{"a-first.msg"}) << "a stale backlog hid a message";
         // A send takes the backlog away under the lock the poll reads it under.
         ASSERT_TRUE(fs::exists(perch / "backlog"));
         ASSERT_EQ(h.send("b", "sent").exit_code(), 0);
         EXPECT_FALSE(fs::exists(perch / "backlog"));
         const auto sent = poll_once();
         ASSERT_EQ(sent.size(), 1U);
         EXPECT_TRUE(sent[0].ends_with(".msg") && sent[0] < "m") << sent[0];
         // A backlog that names what is no message of the inbox is not one of ours.
         struct stat st{};
         ASSERT_EQ(::stat(inbox.c_str(), &st), 0);
         const auto written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
         write_file(perch / "backlog", fmt::format("{}\n../info.json\nm005.msg\n", written));
         EXPECT_EQ(poll_once(), std::vector<std::string>{"m001.msg"});
         const ToolOutput rest = h.run({"poll", "b", "--pulse-interval", "0"});
         for (const auto& file : delivered_files(rest)) ++times[file];
         EXPECT_EQ(times.size(), std::size_t{kLaid + 2});
         for (const auto& [file, count] : times) EXPECT_EQ(count, 1) << file;
#endif
     }},

    // A copy that keeps no index of nested places (an earlier one, reached by
    // the tool's own hand-off, or run by hand) lays a nested perch and
    // serves it: this build's guard, send and list all find it.
    {"ANestedPerchOfACopyThatKeepsNoIndexIsFoundByTheGuardAndBySend", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         // The earlier copy, as far as this takes: `poll ID --parent P` lays
         // P/nested/ID, with a record naming a process that serves it.
         const ScratchDir install;
         write_file(install.path() / "vesk", R"(#!/bin/sh
[ "$1" = poll ] && [ "$3" = --parent ] || exit 3
dir="$ZEL_HOME/veskery/$4/nested/$2"
mkdir -p "$dir/inbox" && : > "$dir/ready"
sleep 60 </dev/null >/dev/null 2>&1 &
printf '{"vesk_id":"%s","started":"2027-01-01T00:00:00Z","mode":"poll","pid":%d,"session_id":"s","state":"listener"}' "$2" $! > "$dir/info.json"
echo $! > "$dir/../../../serving.pid"
)");
         fs::permissions(install.path() / "vesk", fs::perms::owner_all);
         h.registered_perch("p");
         write_file(plugin_manifest_path(h.home()), manifest_json(install.path()));
         const ToolOutput handed = h.run({"poll", "x", "--parent", "p", "--once", "--pulse-interval", "0"});
         ASSERT_TRUE(contains(handed.stderr_text(), "HANDOFF: trampoline ->")) << handed.stderr_text();
         ASSERT_TRUE(path_exists(h.veskery() / "p" / "nested" / "x" / "info.json")) << handed.stderr_text();
         fs::remove(plugin_manifest_path(h.home()));
         const auto serving = read_file(h.veskery() / "serving.pid");
         struct EndServer {
             std::string pid;
             ~EndServer() {
                 if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
             }
         } end_server{serving};

         const ToolOutput second = h.run({"poll", "x", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(second.exit_code(), 1) << "a second listener of x registered: " << second.stderr_text();
         EXPECT_TRUE(contains(second.stderr_text(), "DUPLICATE:")) << second.stderr_text();
         const ToolOutput sent = h.send("x", "to the copy's listener");
         EXPECT_EQ(sent.exit_code(), 0) << sent.stderr_text();
         EXPECT_TRUE(path_exists(h.veskery() / "p" / "nested" / "x" / "inbox" / sent_name(sent))) << sent.stdout_text();
         EXPECT_TRUE(contains(h.run({"list"}).stdout_text(), ":x")) << "list does not show the copy's listener";

         // One laid without any hand-off (a copy run by hand): a send finds
         // it, and from then on so does the guard.
         const fs::path by_hand = h.veskery() / "q" / "nested" / "y";
         make_dirs(by_hand / "inbox");
         write_file(by_hand / "ready", "");
         write_file(by_hand / "info.json", read_file(h.veskery() / "p" / "nested" / "x" / "info.json"));
         const ToolOutput to_y = h.send("y", "to the hand-laid listener");
         EXPECT_EQ(to_y.exit_code(), 0) << to_y.stderr_text();
         EXPECT_TRUE(path_exists(by_hand / "inbox" / sent_name(to_y))) << to_y.stdout_text() << to_y.stderr_text();
         EXPECT_EQ(h.run({"poll", "y", "--once", "--pulse-interval", "0"}).exit_code(), 1)
             << "a second listener of y registered";
#endif
     }},

    // A chain root stands in for the copy it relays to: whoever started it
    // sees what became of the poll, whatever the copy's exit code, and a copy
    // ended by a signal ends its root by the same signal.
    {"AChainRootEndsAsItsRelayedCopyEnded", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const struct {
             const char* copy;  // the installed copy's script
             std::optional<int> exit_code;
             std::optional<int> signal;
         } ends[] = {
             {"exit 0", 0, std::nullopt},
             {"exit 1", 1, std::nullopt},
             {"exit 2", 2, std::nullopt},
             {"exit 7", 7, std::nullopt},
             {"kill -TERM $$", std::nullopt, SIGTERM},
             {"kill -KILL $$", std::nullopt, SIGKILL},
             {"kill -HUP $$", std::nullopt, SIGHUP},
         };
         const ScratchDir install;
         write_file(plugin_manifest_path(h.home()), manifest_json(install.path()));
         for (const auto& end : ends) {
             write_file(install.path() / "vesk", fmt::format("#!/bin/sh\n{}\n", end.copy));
             fs::permissions(install.path() / "vesk", fs::perms::owner_all);
             const ToolOutput root =
                 h.run(h.vesk().env("ZEL_TRAMPOLINE_GUARD", "1").args({"poll", "c", "--pulse-interval", "0"}));
             EXPECT_TRUE(contains(root.stderr_text(), "HANDOFF:c target=")) << end.copy << ": " << root.stderr_text();
             EXPECT_EQ(root.result().exit_code, end.exit_code) << end.copy << ": " << root.stderr_text();
             EXPECT_EQ(root.result().end_signal, end.signal) << end.copy << ": " << root.stderr_text();
         }
#endif
     }},

    // File times are coarse: a message laid in the same tick as the
    // listener's last listing leaves the inbox's time where it was. The
    // listener finds it by a full listing all the same, within a second.
    {"AMessageLaidInTheTickOfTheLastListingIsDelivered", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path perch = h.registered_perch("p");
         const auto before = record_pid(perch / "info.json");
         std::optional<ToolOutput> heard;
         std::thread listening([&] { heard = Hostile::run(h.vesk().args({"poll", "p", "--pulse-interval", "20"})); });
         ASSERT_TRUE(eventually([&] { return record_pid(perch / "info.json") != before; }));
         const auto pid = static_cast<pid_t>(record_pid(perch / "info.json").value_or(0));
         place_message(perch / "inbox", "first.msg", "listed");
         EXPECT_TRUE(eventually([&] { return path_exists(perch / "delivered" / "first.msg"); }));
         // Held still while the second arrives and the inbox's time is put
         // back to the time its last listing saw.
         const auto listed = fs::last_write_time(perch / "inbox");
         ASSERT_EQ(::kill(pid, SIGSTOP), 0);
         place_message(perch / "inbox", "second.msg", "laid in the same tick");
         fs::last_write_time(perch / "inbox", listed);
         ASSERT_EQ(::kill(pid, SIGCONT), 0);
         EXPECT_TRUE(eventually([&] { return path_exists(perch / "delivered" / "second.msg"); }, 10s))
             << "the message laid in the listing's tick was never delivered";
         EXPECT_EQ(h.run({"stop", "p"}).exit_code(), 0);
         listening.join();
         ASSERT_TRUE(heard);
         EXPECT_EQ(delivered_files(*heard), (std::vector<std::string>{"first.msg", "second.msg"}));
#endif
     }},
};

INSTANTIATE_TEST_SUITE_P(DeliveryAndStore, ToolFault, testing::ValuesIn(kDeliveryAndStoreRows), row_name);

}  // namespace
}  // namespace tool_faults
