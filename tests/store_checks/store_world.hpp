#pragma once

// What the store checks share: a home to run the stand-in in, beside a folder
// of the user's that no command may change, and the processes a check starts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in_home.hpp"
#include "support/stand_in_output.hpp"
#include "support/tool_command.hpp"

namespace store_checks {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in's home beside a folder of the user's (stand_in_home.hpp), and
// a work folder for the check's own files: inputs, outputs, traces. All are
// scratch directories under TMPDIR, removed when the world ends.
class World : public test_support::StandInHome {
public:
    const fs::path& work() const { return work_.path(); }

private:
    test_support::ScratchDir work_;
};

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
    // Waits up to `limit` for it to end; whether it has.
    bool wait(std::chrono::milliseconds limit);
    bool ended() const { return ended_; }
    // Once it ended, as the process layer tells it (platform::RunResult): its
    // exit code, none when a signal ended it, and then that signal.
    std::optional<int> exit_code() const { return exit_code_; }
    std::optional<int> end_signal() const { return signal_; }
    // "exit 3", "killed by signal 9", or "still running".
    std::string how_it_ended() const;

private:
    platform::ProcessId pid_ = 0;
    bool ended_ = false;
    std::optional<int> exit_code_;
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
