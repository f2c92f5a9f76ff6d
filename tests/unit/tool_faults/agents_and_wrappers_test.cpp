// The stand-in tried as a hostile user would. Live agents and their psyche wrappers: one wrapper per agent, relocation
// of an earlier psyche perch, stops and hand-overs, and no process signalled that the tool did not start. The fixture
// and the check every row shares are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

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

INSTANTIATE_TEST_SUITE_P(AgentsAndWrappers, ToolFault, testing::ValuesIn(kAgentsAndWrappersRows), row_name);

}  // namespace
}  // namespace tool_faults
