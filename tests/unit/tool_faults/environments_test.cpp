// The stand-in tried as a hostile user would. Environments: what the caller's environment, terminal and signals may
// throw at the tool: printed paths, relative homes, inherited session ids, a signalled relay. The fixture and the check
// every row shares are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

const FaultRow kEnvironmentsRows[] = {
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

    {"AnInheritedSessionIdThatIsNoSessionIdIsIgnored", Needs::nothing,
     [](Hostile& h) {
         // One warning, and the agent starts under its own name as its
         // session; the odd value reaches no record.
         StopLiveOnExit stop(h.home(), "x");
         const ToolOutput session = h.run(h.vesk().env("VESK_SESSION_ID", "--").args({"live", "start", "x"}));
         EXPECT_EQ(session.exit_code(), 0) << session.stderr_text();
         EXPECT_TRUE(contains(session.stderr_text(), "vesk: ignoring VESK_SESSION_ID \"--\"")) << session.stderr_text();
         EXPECT_FALSE(contains(read_file(h.veskery() / "x" / "nested" / "x-psyche" / "info.json"), "\"--\""));
         EXPECT_FALSE(contains(read_file(h.veskery() / "x" / "info.json"), "\"--\""));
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
             // The root holds the perch under its own pid until the relayed
             // child registers it under the child's; the root is its parent.
             const auto parent_of = [](platform::ProcessId pid) {
                 const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
                 const auto close = stat.rfind(')');
                 return close == std::string::npos ? pid_t{0} : std::atoi(stat.c_str() + close + 4);  // field 4
             };
             platform::ProcessId child = 0;
             pid_t relay_root = 0;
             EXPECT_TRUE(eventually([&] {
                 child = static_cast<platform::ProcessId>(record_pid(h.veskery() / id / "info.json").value_or(0));
                 if (child == 0 || !platform::pid_alive(child)) return false;
                 relay_root = parent_of(child);
                 return relay_root != 0 && relay_root != static_cast<pid_t>(platform::current_pid());
             }));
             ASSERT_NE(relay_root, 0);
             EXPECT_EQ(::kill(relay_root, signal_number), 0);
             root.join();
             const bool gone = eventually([&] { return !platform::pid_alive(child); }, 10s);
             if (!gone) platform::terminate_process(child, 0ms);
             EXPECT_TRUE(gone) << "the relayed child outlived its root killed by signal " << signal_number;
         }
#endif
     }},
};

INSTANTIATE_TEST_SUITE_P(Environments, ToolFault, testing::ValuesIn(kEnvironmentsRows), row_name);

}  // namespace
}  // namespace tool_faults
