#pragma once

// The stand-in built here, run in a home of its own: the one fixture of the
// tests that drive the built stand-in (the tool's unit tests, its fault
// table, the store checks, the benchmarks). They run it whatever tool the
// integration suite is pointed at (tool_exe.hpp).

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/tool_command.hpp"

namespace test_support {

// The stand-in vesk this project builds.
const std::filesystem::path& stand_in_path();

// The longest any run of the stand-in may take: far above what one needs, so
// only a run that hangs reaches it, and then fails instead of hanging the test.
inline constexpr std::chrono::seconds kStandInRunLimit{30};

// The stand-in in `home` under kStandInRunLimit, as vesk_cmd builds the tool
// under test.
ToolCommand stand_in_command(const std::filesystem::path& home);

// A home set up as a case sets one up (setup_home; its ".zel" not made yet)
// and beside it a folder of the user's with a few files and sub-folders,
// which no command may change. Both are scratch directories, removed with
// the object.
class StandInHome {
public:
    StandInHome();

    const std::filesystem::path& home() const { return home_.path(); }
    // The tool's data folder in the home, H/.zel/veskery: one directory per perch.
    std::filesystem::path veskery() const;
    // The user's folder beside the home.
    const std::filesystem::path& outside() const { return outside_.path(); }

    // The stand-in in this home, with `words` when given.
    ToolCommand vesk() const { return stand_in_command(home()); }
    ToolCommand vesk(std::initializer_list<std::string_view> words) const;
    ToolCommand vesk(const std::vector<std::string>& words) const;

    // Runs `command` to its end. A run that hung to its limit fails at the
    // caller's line: the running GoogleTest test, which goes on (so a row's
    // thread may run it), or else the step (throws CaseFailure), as
    // ToolCommand::output fails a launch that could not be run.
    static ToolOutput run(const ToolCommand& command, std::source_location where = std::source_location::current());
    ToolOutput run(std::initializer_list<std::string_view> words,
                   std::source_location where = std::source_location::current()) const;

    // What lies outside the data folder: the home but its ".zel", and the
    // user's folder (as "outside/..."). A command that changes it escaped.
    std::set<std::string> outside_data_folder() const;

private:
    ScratchDir home_;
    ScratchDir outside_;
};

}  // namespace test_support
