#pragma once

// What the store checks share: a home to run the stand-in in, beside a folder
// of the user's that no command may change, and the processes a check starts.

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/tool_command.hpp"

namespace store_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in built here.
const fs::path& stand_in();

// Far above what any run needs; only a run that hangs reaches it.
inline constexpr auto kRunLimit = 30s;

// One home, set up as the cases set one up (the data folder, ".zel", not made
// yet), a folder of the user's beside it with a few files, and a work folder
// for the check's own files: inputs, outputs, traces. All three are scratch
// directories under TMPDIR, removed when the world ends.
class World {
public:
    World();

    const fs::path& home() const { return home_.path(); }
    fs::path vk() const;
    const fs::path& outside() const { return outside_.path(); }
    const fs::path& work() const { return work_.path(); }

    // The stand-in with `words`, in this home, under kRunLimit.
    test_support::ToolCommand vesk(std::initializer_list<std::string_view> words) const;
    test_support::ToolCommand vesk(const std::vector<std::string>& words) const;
    // Runs it to its end; a launch that fails throws test_support::CaseFailure.
    static test_support::ToolOutput run(const test_support::ToolCommand& command);
    test_support::ToolOutput run(std::initializer_list<std::string_view> words) const;

    // What lies outside the data folder: the home but its ".zel", and the
    // user's folder. A command that changes it escaped its folder.
    std::set<std::string> outside_data_folder() const;

private:
    test_support::ScratchDir home_;
    test_support::ScratchDir outside_;
    test_support::ScratchDir work_;
};

// `text` to `path` as a message lands in an inbox: written under a hidden
// name first, then renamed into place.
void place_message(const fs::path& inbox, const std::string& name, const std::string& body);

// The pid in a perch record; none when the record is missing or malformed.
std::optional<platform::ProcessId> record_pid(const fs::path& info);

// A process started in the background and waited for by this program, its
// standard output and error appended to a file, its input the request's
// input file or the null device.
class Child {
public:
    // Throws test_support::CaseFailure when it cannot be started.
    Child(const platform::LaunchRequest& request, const fs::path& output);
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    platform::ProcessId pid() const { return pid_; }
    // Sends `signal` while it has not been waited for.
    void signal(int signal) const;
    // Waits up to `limit` for it to end: its exit code, or -1 when a signal
    // ended it; none when it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool ended() const { return status_.has_value(); }
    // The signal that ended it, if one did.
    std::optional<int> end_signal() const { return signal_; }

private:
    platform::ProcessId pid_ = 0;
    std::optional<int> status_;
    std::optional<int> signal_;
};

// The environment entry NAME=value that marks every process this check
// starts, and through inheritance everything those start.
inline constexpr std::string_view kMarkName = "VESK_STORE_CHECK";
// Sets the mark for what is started from now on.
void set_mark(std::string_view value);
// The processes other than this one that carry the current mark: ended with
// SIGKILL and waited for; their pids and command lines are returned.
std::vector<std::string> end_marked_processes();
// Those processes, left running.
std::vector<std::string> marked_processes();

}  // namespace store_checks
