// The stand-in tried as a hostile user would. Live agents and their psyche wrappers: one wrapper per agent, relocation
// of an earlier psyche perch, stops and hand-overs, and no process signalled that the tool did not start. The fixture
// and the check every row shares are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

// The psyche perch of `agent` in the nested layout.
fs::path nested_psyche(const Hostile& h, const std::string& agent) {
    return h.veskery() / agent / "nested" / (agent + "-psyche");
}

#ifndef _WIN32  // for the row that kills with strace
// The contents of the regular files in `inbox`, each as often as it is there.
std::multiset<std::string> contents_in(const fs::path& inbox) {
    std::multiset<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(inbox, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file()) found.insert(read_file(it->path()));
    return found;
}

// Whether the message of `inbox` holding `content` is marked delivered.
bool marked_delivered(const fs::path& perch, std::string_view content) {
    std::error_code error;
    for (fs::directory_iterator it(perch / "inbox", error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && read_file(it->path()) == content)
            return fs::exists(perch / "delivered" / it->path().filename());
    return false;
}
#endif

// Lays an earlier flat psyche perch of `agent` with one message delivered
// from it already and two still to deliver, and, with `merge`, the nested
// perch holding a message of its own, so the inboxes merge.
fs::path lay_flat_psyche_to_relocate(const Hostile& h, const std::string& agent, bool merge) {
    const fs::path flat = make_psyche_perch(h.home(), agent);
    write_file(flat / "inbox" / "done.msg", "done");
    make_dirs(flat / "delivered");
    write_file(flat / "delivered" / "done.msg", "");
    write_file(flat / "inbox" / "new-1.msg", "new 1");
    write_file(flat / "inbox" / "new-2.msg", "new 2");
    if (merge) {
        make_dirs(nested_psyche(h, agent) / "inbox");
        write_file(nested_psyche(h, agent) / "inbox" / "old.msg", "old");
    }
    return flat;
}

const FaultRow kAgentsAndWrappersRows[] = {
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
             if (round == 0) make_dirs(h.veskery() / agent / "nested" / (agent + "-psyche") / "inbox");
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
             for (const auto& entry :
                  fs::directory_iterator(h.veskery() / agent / "nested" / (agent + "-psyche") / "inbox"))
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
             EXPECT_EQ(count_of(read_file(h.veskery() / agent / "psyche-wrapper.log"), "generation 0 running"), 1U);
         }
     }},

    {"AWrapperLeftUnrecordedEndsWhenAnotherStarts", Needs::nothing,
     [](Hostile& h) {
         // A start cut short after its wrapper came up but before its record
         // was written: the record names no wrapper.
         StopLiveOnExit stop(h.home(), "y");
         ASSERT_EQ(h.run({"live", "start", "y", "--period", "600"}).exit_code(), 0);
         const auto first = static_cast<platform::ProcessId>(record_pid(h.veskery() / "y" / "info.json").value_or(0));
         write_file(h.veskery() / "y" / "info.json", listener_record("y", 0));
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
         EXPECT_FALSE(fs::exists(h.veskery() / "-ag"));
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
         make_dirs(h.veskery() / "x");
         write_file(
             h.veskery() / "x" / "info.json",
             perch_record({.id = "x", .mode = "live", .pid = foreign, .state = "live", .pid_identity = *identity}));
         const ToolOutput out = h.run({"live", "stop", "x"});
         const bool alive = platform::pid_alive(foreign);
         platform::terminate_process(foreign, 1s);
         fs::remove(h.outside() / "sleeper.log");
         EXPECT_TRUE(alive) << "live stop signalled a process that is not its wrapper";
         EXPECT_TRUE(contains(out.stderr_text(), "not signalling pid")) << out.stderr_text();
     }},

    {"AWrapperServesThePsycheWhenTheNewerCopyCannotRun", Needs::nothing,
     [](Hostile& h) {
         ScratchDir install;
         write_file(install.path() / stand_in_path().filename(), "not a program");
         write_file(plugin_manifest_path(h.home()), manifest_json(install.path()));
         StopLiveOnExit stop(h.home(), "w");
         const ToolOutput start = h.run({"live", "start", "w", "--period", "1"});
         ASSERT_EQ(start.exit_code(), 0) << start.stderr_text();
         // Three polls in a row served the psyche perch, each registering it.
         const fs::path psyche_info = h.veskery() / "w" / "nested" / "w-psyche" / "info.json";
         std::set<std::uint64_t> polls;
         EXPECT_TRUE(eventually([&] {
             if (const auto pid = record_pid(psyche_info); pid && *pid != 0) polls.insert(*pid);
             return polls.size() >= 3;
         }));
         const std::string log = read_file(h.veskery() / "w" / "psyche-wrapper.log");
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
         const auto wrapper = record_pid(h.veskery() / "k" / "info.json").value_or(0);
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
         const auto wrapper = static_cast<platform::ProcessId>(record_pid(h.veskery() / "w" / "info.json").value_or(0));
         ASSERT_NE(wrapper, 0U);
         const fs::path psyche = h.veskery() / "w" / "nested" / "w-psyche";
         ASSERT_TRUE(eventually([&] {
             const auto poll = record_pid(psyche / "info.json");
             return poll && *poll != wrapper && platform::pid_alive(static_cast<platform::ProcessId>(*poll));
         }));
         fs::remove(h.veskery() / "w" / "ready");
         ASSERT_TRUE(fs::exists(psyche / "ready"));
         place_message(psyche / "inbox", "m.msg", "the message in hand");
         EXPECT_TRUE(eventually([&] { return !platform::pid_alive(wrapper); })) << "the wrapper polls on";
     }},

    {"LiveStartMovesOnlyItsOwnEarlierPsychePerch", Needs::nothing,
     [](Hostile& h) {
         // Agent m-psyche is an agent of its own, live, with a message waiting;
         // m ran before, so its nested psyche perch exists.
         StopLiveOnExit stop_m(h.home(), "m");
         StopLiveOnExit stop_other(h.home(), "m-psyche");
         ASSERT_EQ(h.run({"live", "start", "m", "--period", "600"}).exit_code(), 0);
         ASSERT_EQ(h.run({"live", "stop", "m"}).exit_code(), 0);
         ASSERT_EQ(h.run({"live", "start", "m-psyche", "--period", "600"}).exit_code(), 0);
         place_message(h.veskery() / "m-psyche" / "inbox", "for-m-psyche.msg", "not for m");
         const auto before = snapshot(h.veskery() / "m-psyche");
         // And a flat n-psyche that a listener holds.
         make_perch(h.home(), "n-psyche");
         for (const std::string agent : {"m", "n"}) {
             const ToolOutput start = h.run({"live", "start", agent, "--period", "600"});
             EXPECT_EQ(start.exit_code(), 1) << agent << ": " << start.stderr_text();
             EXPECT_TRUE(contains(start.stderr_text(), text_of(h.veskery() / (agent + "-psyche")) +
                                                           " is not an earlier psyche perch of " + agent))
                 << start.stderr_text();
         }
         EXPECT_EQ(snapshot(h.veskery() / "m-psyche"), before) << "live start m changed agent m-psyche's folder";
         EXPECT_FALSE(fs::exists(h.veskery() / "m" / "nested" / "m-psyche" / "inbox" / "for-m-psyche.msg"));
         EXPECT_FALSE(fs::exists(h.veskery() / "n" / "nested" / "n-psyche"));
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
         const fs::path psyche_info = h.veskery() / "a" / "nested" / "a-psyche" / "info.json";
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
                 make_dirs(h.veskery() / agent / "nested" / (agent + "-psyche") / "inbox");
             } else {
                 make_dirs(flat / "delivered");
                 write_file(flat / "delivered" / "done.msg", "");
             }
             StopLiveOnExit stop(h.home(), agent);
             ASSERT_EQ(h.run({"live", "start", agent, "--period", "600"}).exit_code(), 0);
             const fs::path log = h.veskery() / agent / "psyche-wrapper.log";
             // Oldest first: done.msg would go out before new.msg.
             EXPECT_TRUE(eventually([&] { return contains(read_file(log), "\"file\":\"new.msg\""); }));
             stop_live(h.home(), agent);
             EXPECT_FALSE(contains(read_file(log), "\"file\":\"done.msg\""))
                 << "round " << round << ": delivered again";
         }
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
         place_message(h.veskery() / "g" / "nested" / "g-psyche" / "inbox", "wake.msg", "a newer copy is there");
         const fs::path log = h.veskery() / "g" / "psyche-wrapper.log";
         EXPECT_TRUE(eventually([&] { return contains(read_file(log), "generation 1 running"); })) << read_file(log);
         EXPECT_TRUE(eventually([&] {
             const auto named =
                 static_cast<platform::ProcessId>(record_pid(h.veskery() / "g" / "info.json").value_or(0));
             return named != 0 && contains(read_file(log), fmt::format("generation 1 running as pid {}", named));
         })) << "the record does not name the wrapper that runs: "
             << read_file(log);
         EXPECT_TRUE(eventually([&] { return contains(out_lines(h.run({"list"})), "PSYCHE:g-psyche"); }))
             << "nobody serves the psyche: " << read_file(log);
         const auto serving = static_cast<platform::ProcessId>(record_pid(h.veskery() / "g" / "info.json").value_or(0));
         const ToolOutput stopped = h.run({"live", "stop", "g"});
         EXPECT_TRUE(contains(stopped.stdout_text(), "STOPPED:g")) << stopped.stderr_text();
         EXPECT_TRUE(eventually([&] { return !platform::pid_alive(serving); })) << "generation 1 runs on";
     }},

    {"LiveStartMovesNothingIntoAPerchAListenerServes", Needs::nothing,
     [](Hostile& h) {
         // A listener (this test program) serves the nested perch; messages
         // merged into the inbox it serves would go out again, delivered ones
         // included, so the start is refused before anything moves.
         const fs::path flat = lay_flat_psyche_to_relocate(h, "a", /*merge=*/false);
         const fs::path nested = nested_psyche(h, "a");
         make_dirs(nested / "inbox");
         write_file(
             nested / "info.json",
             perch_record({.id = "a-psyche", .mode = "poll", .pid = platform::current_pid(), .state = "psyche"}));
         const auto before = snapshot(flat);
         StopLiveOnExit stop(h.home(), "a");
         const ToolOutput start = h.run({"live", "start", "a", "--period", "600"});
         EXPECT_EQ(start.exit_code(), 1) << start.stderr_text();
         EXPECT_TRUE(contains(start.stderr_text(), "DUPLICATE: perch a-psyche")) << start.stderr_text();
         EXPECT_TRUE(fs::exists(flat) && snapshot(flat) == before) << "the flat perch moved: " << start.stderr_text();
         EXPECT_EQ(files_in(nested / "inbox"), 0U) << "messages were laid into the inbox a listener serves";
     }},

    {"RelocationNeverCarriesOffAPerchNestedUnderTheFlatOne", Needs::nothing,
     [](Hostile& h) {
         for (int round = 0; round < 2; ++round) {
             // Perch foo belongs to the flat perch, with a message waiting;
             // in the first round the nested psyche perch exists too.
             const std::string agent = fmt::format("b{}", round);
             const std::string foo = fmt::format("foo{}", round);
             const fs::path flat = lay_flat_psyche_to_relocate(h, agent, /*merge=*/round == 0);
             const ToolOutput poll =
                 h.run({"poll", foo, "--parent", agent + "-psyche", "--once", "--pulse-interval", "0"});
             ASSERT_EQ(poll.exit_code(), 0) << poll.stderr_text();
             place_message(flat / "nested" / foo / "inbox", "m.msg", "for foo");
             const auto before = snapshot(flat);
             StopLiveOnExit stop(h.home(), agent);
             const ToolOutput start = h.run({"live", "start", agent, "--period", "600"});
             EXPECT_EQ(start.exit_code(), 1) << "round " << round << ": " << start.stderr_text();
             EXPECT_TRUE(contains(start.stderr_text(), "perch " + foo)) << start.stderr_text();
             EXPECT_TRUE(fs::exists(flat) && snapshot(flat) == before)
                 << "round " << round << ": perch " << foo << " was moved or removed";
         }
     }},

    {"ARelocationCutShortAnywhereIsCompletedByTheNextStart", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const auto usable = usable_strace();
         if (!usable) GTEST_SKIP() << "needs strace, tracing here, to kill the start at each step";
         const fs::path& strace = *usable;
         // The start is killed at the N-th call of each kind that changes the
         // data folder, for every N until one start runs through; the next
         // start must finish the relocation or find it undone, losing and
         // repeating nothing.
         for (const bool merge : {true, false}) {
             for (const std::string call : {"renameat2", "unlinkat", "mkdirat", "renameat"}) {
                 for (int n = 1; n < 100; ++n) {
                     const std::string where = fmt::format("merge {}, {} #{}", merge, call, n);
                     const fs::path flat = lay_flat_psyche_to_relocate(h, "c", merge);
                     StopLiveOnExit stop(h.home(), "c");
                     const std::string inject = fmt::format("inject={}:signal=KILL:when={}", call, n);
                     const ToolOutput cut =
                         Hostile::run(Hostile::under(strace, {"-o", "/dev/null", "-e", "trace=" + call, "-e", inject},
                                                     h.vesk().args({"live", "start", "c", "--period", "600"})));
                     const ToolOutput next = h.run({"live", "start", "c", "--period", "600"});
                     const bool ran_through = cut.exit_code() == 0;
                     if (!ran_through) {
                         EXPECT_TRUE(next.exit_code() == 0 || contains(next.stderr_text(), "is already running"))
                             << where << ": " << next.stderr_text();
                     }
                     EXPECT_FALSE(fs::exists(flat)) << where;
                     const fs::path nested = nested_psyche(h, "c");
                     std::multiset<std::string> expected{"done", "new 1", "new 2"};
                     if (merge) expected.insert("old");
                     EXPECT_EQ(contents_in(nested / "inbox"), expected) << where;
                     EXPECT_TRUE(marked_delivered(nested, "done")) << where << ": the delivered message lost its mark";
                     stop_live(h.home(), "c");
                     fs::remove_all(h.veskery() / "c");
                     fs::remove_all(flat);
                     if (ran_through || testing::Test::HasFailure()) break;
                 }
             }
         }
#endif
     }},

    {"AStrayPollCannotTakeALiveAgentsPsycheId", Needs::nothing,
     [](Hostile& h) {
         // Between two polls of the wrapper, or while the agent is stopped,
         // no listener holds the psyche's id; a poll typed then must not make
         // a second place for it that catches the psyche's messages.
         StopLiveOnExit stop(h.home(), "d");
         ASSERT_EQ(h.run({"live", "start", "d", "--period", "600"}).exit_code(), 0);
         ASSERT_EQ(h.run({"live", "stop", "d"}).exit_code(), 0);
         for (const std::string parent : {"", "x"}) {
             ToolCommand poll = h.vesk().args({"poll", "d-psyche", "--once", "--pulse-interval", "0"});
             if (!parent.empty()) poll.args({"--parent", parent});
             const ToolOutput out = Hostile::run(poll);
             EXPECT_EQ(out.exit_code(), 1) << out.stderr_text();
             EXPECT_TRUE(contains(out.stderr_text(), "belongs to live agent d")) << out.stderr_text();
         }
         EXPECT_FALSE(fs::exists(h.veskery() / "d-psyche"));
         EXPECT_FALSE(fs::exists(h.veskery() / "x" / "nested" / "d-psyche"));
         const ToolOutput again = h.run({"live", "start", "d", "--period", "600"});
         EXPECT_EQ(again.exit_code(), 0) << again.stderr_text();
#ifndef _WIN32
         // While the agent runs, only its wrapper's polls serve the nested
         // place, between two of them too: the wrapper is held still here and
         // its poll ended, so no listener holds the id.
         const auto wrapper = static_cast<pid_t>(record_pid(h.veskery() / "d" / "info.json").value_or(0));
         ASSERT_NE(wrapper, 0);
         const fs::path psyche_record = h.veskery() / "d" / "nested" / "d-psyche" / "info.json";
         pid_t poll = 0;
         ASSERT_TRUE(eventually([&] {
             poll = static_cast<pid_t>(record_pid(psyche_record).value_or(0));
             return poll != 0 && poll != wrapper && platform::pid_alive(static_cast<platform::ProcessId>(poll));
         }));
         ASSERT_EQ(::kill(wrapper, SIGSTOP), 0);
         ::kill(poll, SIGKILL);
         EXPECT_TRUE(eventually([&] { return !platform::pid_alive(static_cast<platform::ProcessId>(poll)); }));
         for (const bool psyche_flag : {false, true}) {
             ToolCommand stray =
                 h.vesk().args({"poll", "d-psyche", "--parent", "d", "--once", "--pulse-interval", "0"});
             if (psyche_flag) stray.args({"--psyche"});
             const ToolOutput out = Hostile::run(stray);
             EXPECT_EQ(out.exit_code(), 1) << out.stderr_text();
             EXPECT_TRUE(contains(out.stderr_text(), "is served by the psyche wrapper of live agent d"))
                 << out.stderr_text();
         }
         EXPECT_EQ(record_pid(psyche_record).value_or(0), static_cast<platform::ProcessId>(poll))
             << "a stray poll took the psyche's place";
         ::kill(wrapper, SIGCONT);
#endif
     }},

    {"TheWrapperLogHoldsNoMessageAndStaysBounded", Needs::nothing,
     [](Hostile& h) {
         // A long life's log: far more than the log may keep.
         make_dirs(h.veskery() / "e");
         const fs::path log = h.veskery() / "e" / "psyche-wrapper.log";
         std::string old;
         for (int line = 0; old.size() < (600u << 10); ++line) old += fmt::format("[old] line {:06}\n", line);
         const std::string last_old = old.substr(old.rfind("[old]"));
         write_file(log, old);
         StopLiveOnExit stop(h.home(), "e");
         ASSERT_EQ(h.run({"live", "start", "e", "--period", "600"}).exit_code(), 0);
         place_message(nested_psyche(h, "e") / "inbox", "m.msg", "the secret words of e");
         EXPECT_TRUE(eventually([&] { return contains(read_file(log), "\"file\":\"m.msg\""); })) << read_file(log);
         stop_live(h.home(), "e");
         const std::string text = read_file(log);
         EXPECT_FALSE(contains(text, "the secret words of e")) << "the log keeps message contents";
         // The log keeps its last part, from a line's start, within its bound (256 KiB).
         EXPECT_LT(text.size(), std::size_t{256} << 10);
         EXPECT_TRUE(contains(text, last_old)) << head_and_tail(text, 300, 300);
         EXPECT_FALSE(contains(text, "line 000000"));
         EXPECT_TRUE(text.starts_with("[")) << head_and_tail(text, 300, 0);
     }},

    {"AStartCutShortAfterItsWrapperSpawnedIsNotRefused", Needs::nothing,
     [](Hostile& h) {
         // The files a first start leaves when it is killed after it started
         // the wrapper and before it wrote the agent's record: both perches
         // laid, the psyche's unheld, no record of the agent; and the wrapper.
         StopLiveOnExit stop(h.home(), "f");
         ASSERT_EQ(h.run({"live", "start", "f", "--period", "600"}).exit_code(), 0);
         ASSERT_EQ(h.run({"live", "stop", "f"}).exit_code(), 0);
         const fs::path psyche = nested_psyche(h, "f");
         fs::remove(h.veskery() / "f" / "info.json");
         write_file(h.veskery() / "f" / "ready", "");
         write_file(psyche / "ready", "");
         write_file(psyche / "info.json", perch_record({.id = "f-psyche", .mode = "poll", .state = "psyche"}));
         ToolCommand wrapper = h.vesk().args({"_psyche-wrapper", "f", "600", "0", "f", "0"});
         const auto spawned = platform::spawn_detached(wrapper.request(), h.veskery() / "f" / "psyche-wrapper.log");
         ASSERT_TRUE(std::holds_alternative<platform::ProcessId>(spawned));
         const auto unrecorded = std::get<platform::ProcessId>(spawned);
         // Its poll registers, or it ends by itself.
         EXPECT_TRUE(eventually([&] {
             const auto poll = record_pid(psyche / "info.json");
             return (poll && *poll != 0) || !platform::pid_alive(unrecorded);
         }));
         const ToolOutput again = h.run({"live", "start", "f", "--period", "600"});
         const bool gone = eventually([&] { return !platform::pid_alive(unrecorded); });
         if (!gone) platform::terminate_process(unrecorded, 1s);
         EXPECT_EQ(again.exit_code(), 0) << again.stderr_text();
         EXPECT_TRUE(contains(again.stdout_text(), "STARTED:f")) << again.stderr_text();
         EXPECT_TRUE(gone) << "the unrecorded wrapper serves on beside the new one";
     }},

    {"StopLeavesNothingOfALiveAgentServing", Needs::nothing,
     [](Hostile& h) {
         // `stop` ends a listener by its files alone and waits for nothing; a
         // live agent's wrapper may be starting a poll that lays them again.
         // So `stop` refuses a live agent's perches and names `live stop`.
         StopLiveOnExit stop(h.home(), "g");
         ASSERT_EQ(h.run({"live", "start", "g", "--period", "600"}).exit_code(), 0);
         const auto wrapper = static_cast<platform::ProcessId>(record_pid(h.veskery() / "g" / "info.json").value_or(0));
         for (const std::string id : {"g", "g-psyche"}) {
             const ToolOutput out = h.run({"stop", id});
             EXPECT_EQ(out.exit_code(), 1) << id << ": " << out.stdout_text() << out.stderr_text();
             EXPECT_FALSE(contains(out.stdout_text(), "STOPPED:")) << id;
             EXPECT_TRUE(contains(out.stderr_text(), "live stop g")) << out.stderr_text();
         }
         const ToolOutput all = h.run({"stop", "--all"});
         EXPECT_EQ(all.exit_code(), 1) << all.stderr_text();
         EXPECT_FALSE(contains(all.stdout_text(), "STOPPED:g")) << all.stdout_text();
         EXPECT_TRUE(platform::pid_alive(wrapper)) << "a refused stop ended the agent halfway";
         ASSERT_EQ(h.run({"live", "stop", "g"}).exit_code(), 0);
         const ToolOutput after = h.run({"stop", "g"});
         EXPECT_EQ(after.exit_code(), 0) << after.stderr_text();
         EXPECT_TRUE(contains(after.stdout_text(), "STOPPED:g"));
     }},

    {"TheWrapperMarkReachesOnlyThePollTheWrapperStarted", Needs::nothing,
     [](Hostile& h) {
         // A poll given the mark relays to a newer copy: the copy it starts
         // is no poll of the wrapper's and must not record one.
         InstalledCopy install;
         write_file(plugin_manifest_path(h.home()), install.manifest());
         const auto self = platform::current_pid();
         const std::string mark = fmt::format("{}:{}", self, platform::process_identity(self).value_or("x"));
         const ToolOutput out = Hostile::run(
             h.vesk()
                 .env("VESK_PSYCHE_WRAPPER", mark)
                 .args({"poll", "h-psyche", "poll", "--psyche", "--parent", "h", "--once", "--pulse-interval", "0"}));
         EXPECT_TRUE(contains(out.stderr_text(), "HANDOFF")) << out.stderr_text();
         const std::string record = read_file(nested_psyche(h, "h") / "info.json");
         EXPECT_FALSE(contains(record, "started_by_wrapper")) << record;
     }},

    {"AnEarlierCopyTakingAPerchOverDeliversNothingAgain", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         // done.msg was delivered and is retained; new.msg was not.
         const fs::path perch = h.registered_perch("i");
         place_message(perch / "inbox", "done.msg", "delivered before the hand-off");
         ASSERT_EQ(h.run({"poll", "i", "--once", "--pulse-interval", "5"}).exit_code(), 0);
         ASSERT_TRUE(fs::exists(perch / "delivered" / "done.msg"));
         place_message(perch / "inbox", "new.msg", "after");
         // An earlier copy, as the manifest may name one: it keeps its
         // deliveries in delivered.jsonl, one JSON string per line, and
         // knows no marks.
         ScratchDir install;
         const fs::path earlier = install.path() / stand_in_path().filename();
         write_file(earlier, "#!/bin/sh\n"
                             "dir=\"$ZEL_HOME/veskery/$2\"\n"
                             "for f in \"$dir\"/inbox/*; do n=$(basename \"$f\")\n"
                             "  grep -qxF \"\\\"$n\\\"\" \"$dir/delivered.jsonl\" 2>/dev/null || "
                             "echo \"EVENT {\\\"file\\\":\\\"$n\\\"}\"\n"
                             "done\n");
         fs::permissions(earlier, fs::perms::owner_all);
         write_file(plugin_manifest_path(h.home()), manifest_json(install.path()));
         const ToolOutput out = Hostile::run(
             h.vesk().env("ZEL_TRAMPOLINE_GUARD", "1").args({"poll", "i", "--once", "--pulse-interval", "5"}));
         EXPECT_TRUE(contains(out.stderr_text(), "HANDOFF:i")) << out.stderr_text();
         EXPECT_EQ(delivered_files(out), std::vector<std::string>{"new.msg"}) << out.stdout_text();
#endif
     }},

    // The wrapper hands over to a newer installed copy that cannot take the
    // loop: one that dies in the loader (as a build against a newer C++
    // library does), one that refuses the words, one that hangs. The wrapper
    // says so once and serves the psyche itself; no start is needed.
    {"AHandOverToACopyThatCannotServeLeavesTheWrapperServing", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const std::pair<std::string, std::string> copies[] = {
             {"dies at once", "echo 'error while loading shared libraries' >&2; exit 127"},
             {"refuses", "echo 'error: unknown subcommand' >&2; exit 2"},
             {"hangs", "exec sleep 120"},
         };
         for (std::size_t n = 0; n < std::size(copies); ++n) {
             const auto& [what, script] = copies[n];
             const std::string agent = fmt::format("h{}", n);
             StopLiveOnExit stop(h.home(), agent);
             ASSERT_EQ(h.run({"live", "start", agent, "--period", "600"}).exit_code(), 0) << what;
             const auto wrapper = record_pid(h.veskery() / agent / "info.json");
             const ScratchDir install;
             write_file(install.path() / "vesk", "#!/bin/sh\n" + script + "\n");
             fs::permissions(install.path() / "vesk", fs::perms::owner_all);
             write_file(plugin_manifest_path(h.home()), manifest_json(install.path()));
             // Sent here, not through the broken copy.
             const auto send = [&](const std::string& body) {
                 const fs::path input = h.home() / "body";
                 write_file(input, body);
                 return h.run(
                     h.vesk().env("ZEL_TRAMPOLINE_GUARD", "1").input_file(input).args({"send", agent + "-psyche"}));
             };
             const fs::path log = h.veskery() / agent / "psyche-wrapper.log";
             ASSERT_EQ(send("wakes the wrapper, whose next poll defers").exit_code(), 0) << what;
             EXPECT_TRUE(eventually([&] { return contains(read_file(log), "cannot continue in"); }, 40s))
                 << what << ": " << read_file(log);
             const ToolOutput after = send("after the hand-over failed");
             ASSERT_EQ(after.exit_code(), 0) << what;
             const std::string name = sent_name(after);
             EXPECT_TRUE(eventually([&] { return contains(read_file(log), "\"file\":\"" + name + "\""); }, 20s))
                 << what << ": nothing served the psyche after the hand-over failed: " << read_file(log);
             EXPECT_EQ(count_of(read_file(log), "cannot continue in"), 1U) << what << ": " << read_file(log);
             EXPECT_EQ(record_pid(h.veskery() / agent / "info.json"), wrapper)
                 << what << ": the agent's record does not name the wrapper that serves";
             fs::remove(plugin_manifest_path(h.home()));
         }
#endif
     }},

    // A newer copy is installed already: the wrapper a start runs hands over
    // before its own first poll, and the next generation's polls deliver
    // what waits, one poll each. The start says STARTED all the same, and the
    // agent is served by the newer copy.
    {"ALiveStartWhoseWrapperHandsOverAtOnceStarts", Needs::nothing,
     [](Hostile& h) {
         const fs::path psyche = h.veskery() / "n" / "nested" / "n-psyche";
         make_dirs(psyche / "inbox");
         for (int i = 0; i < 5; ++i) place_message(psyche / "inbox", fmt::format("w{}.msg", i), "waiting");
         InstalledCopy install;
         write_file(plugin_manifest_path(h.home()), install.manifest());
         StopLiveOnExit stop(h.home(), "n");
         const ToolOutput start =
             h.run(h.vesk().env("ZEL_TRAMPOLINE_GUARD", "1").args({"live", "start", "n", "--period", "600"}));
         EXPECT_EQ(start.exit_code(), 0) << start.stderr_text();
         EXPECT_TRUE(contains(start.stdout_text(), "STARTED:n")) << start.stdout_text();
         const fs::path log = h.veskery() / "n" / "psyche-wrapper.log";
         EXPECT_TRUE(eventually([&] { return count_of(read_file(log), "\"file\":\"w") == 5; })) << read_file(log);
         EXPECT_TRUE(eventually([&] { return contains(read_file(log), "handed over to generation 1"); }))
             << read_file(log);
     }},
};

INSTANTIATE_TEST_SUITE_P(AgentsAndWrappers, ToolFault, testing::ValuesIn(kAgentsAndWrappersRows), row_name);

}  // namespace
}  // namespace tool_faults
