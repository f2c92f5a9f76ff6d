#pragma once

// One launch of a case as its failure report shows it: what was started,
// under which limit, and how it ended.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace test_support {

struct LaunchRecord {
    platform::LaunchRequest request;  // the time limit in it is the one the launch ran under
    bool safety_limit = false;        // that limit is the suite's safety limit, not the case's own
    std::chrono::milliseconds took{0};
    std::optional<std::string> launch_error;  // could not be started or waited for
    // How it ended; meaningful when launch_error is empty.
    std::optional<int> exit_code;
    std::optional<int> end_signal;
    bool killed_at_limit = false;        // the limit ran out and the tree was killed
    bool child_killed_at_limit = false;  // the tool itself was still running then
    bool stream_still_held = false;
    std::size_t stdout_size = 0;  // the bytes kept
    std::size_t stderr_size = 0;
    platform::StreamEnd stdout_end;
    platform::StreamEnd stderr_end;
};

// Which streams a process other than the tool held open after the tool had
// ended, or after its tree was killed: "standard output", "standard error",
// "standard output and standard error"; none when no stream was held.
std::optional<std::string> held_stream_names(const platform::StreamEnd& out, const platform::StreamEnd& err);

// How much of a captured stream a failure message or report shows: its first
// and its last bytes.
inline constexpr std::size_t kShownStreamHead = 2048;
inline constexpr std::size_t kShownStreamTail = 2048;

// A captured stream as a failure message shows it: decoded, at most its head
// and tail, and what became of the rest (cut at the capture limit, or a read
// that failed and left it empty).
std::string shown_stream(std::string_view bytes, const platform::StreamEnd& end);

LaunchRecord record_of(const platform::LaunchRequest& request, bool safety_limit, std::chrono::milliseconds took,
                       const platform::RunOutcome& outcome);

// Two lines: the command that replays it (platform::replay_command), then
// "-> " and how it ended, e.g.
//   : | HOME=/tmp/h USERPROFILE=/tmp/h ZEL_HOME=/tmp/h/.zel /opt/vesk list
//   -> exit code 1 after 12 ms (no limit of its own); stdout 0 bytes, stderr 52 bytes
// A stream cut at the capture limit or whose reading failed says so there.
std::string describe_launch(const LaunchRecord& launch);

}  // namespace test_support
