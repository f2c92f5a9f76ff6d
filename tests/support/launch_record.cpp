#include "support/launch_record.hpp"

#include <fmt/format.h>

#include "platform/replay_command.hpp"
#include "platform/system_text.hpp"
#include "support/text.hpp"

namespace test_support {

namespace {

std::string limit_text(const LaunchRecord& launch) {
    if (!launch.request.time_limit) return "no limit";
    const auto seconds = std::chrono::duration<double>(*launch.request.time_limit).count();
    return fmt::format("{} limit of {:g} s", launch.safety_limit ? "the suite's safety" : "its own", seconds);
}

// "52 bytes", or what became of a stream that was not kept whole.
std::string size_text(std::size_t kept, const platform::StreamEnd& end) {
    if (end.read_error) return fmt::format("counted as empty: {}", *end.read_error);
    if (end.cut) return fmt::format("{} bytes in all, only the first {} kept", end.total_bytes, kept);
    return fmt::format("{} bytes", kept);
}

std::string ending_text(const LaunchRecord& launch) {
    if (launch.launch_error) return "could not run: " + *launch.launch_error;
    std::string text;
    if (launch.child_killed_at_limit)
        text = "killed at the limit";
    else if (launch.exit_code)
        text = fmt::format("exit code {}", *launch.exit_code);
    else if (launch.end_signal)
        text = fmt::format("ended by signal {}", *launch.end_signal);
    else
        text = "ended without an exit code";
    text += fmt::format(" after {} ms ({}); stdout {}, stderr {}", launch.took.count(), limit_text(launch),
                        size_text(launch.stdout_size, launch.stdout_end),
                        size_text(launch.stderr_size, launch.stderr_end));
    const auto held = held_stream_names(launch.stdout_end, launch.stderr_end);
    if (!held) return text;
    if (launch.child_killed_at_limit)
        return text + fmt::format("; a process that had left its tree still held its {} after the tree was killed, "
                                  "so what it wrote later is missing",
                                  *held);
    text += fmt::format("; a process it left behind held its {} open after it ended", *held);
    if (launch.stream_still_held)
        text += fmt::format(
            ", and still held {} once the tree was killed at the limit, so what it wrote later is "
            "missing",
            launch.stdout_end.held_after_child_ended && launch.stderr_end.held_after_child_ended ? "them" : "it");
    else
        text += ", until it was killed with the tree at the limit";
    return text;
}

}  // namespace

LaunchRecord record_of(const platform::LaunchRequest& request, bool safety_limit, std::chrono::milliseconds took,
                       const platform::RunOutcome& outcome) {
    LaunchRecord launch;
    launch.request = request;
    launch.safety_limit = safety_limit;
    launch.took = took;
    if (const auto* error = std::get_if<platform::LaunchError>(&outcome)) {
        launch.launch_error = error->message;
        return launch;
    }
    const auto& result = std::get<platform::RunResult>(outcome);
    launch.exit_code = result.exit_code;
    launch.end_signal = result.end_signal;
    launch.killed_at_limit = result.killed_at_limit;
    launch.child_killed_at_limit = result.child_killed_at_limit;
    launch.stream_still_held = result.stream_still_held;
    launch.stdout_size = result.stdout_bytes.size();
    launch.stderr_size = result.stderr_bytes.size();
    launch.stdout_end = result.stdout_end;
    launch.stderr_end = result.stderr_end;
    return launch;
}

std::optional<std::string> held_stream_names(const platform::StreamEnd& out, const platform::StreamEnd& err) {
    if (out.held_after_child_ended && err.held_after_child_ended) return "standard output and standard error";
    if (out.held_after_child_ended) return "standard output";
    if (err.held_after_child_ended) return "standard error";
    return std::nullopt;
}

std::string shown_stream(std::string_view bytes, const platform::StreamEnd& end) {
    if (end.read_error) return fmt::format("[counted as empty: {}]", *end.read_error);
    // Cut before decoding, so a flooding tool's bytes are never copied whole.
    std::string text = platform::decode_utf8_lossy(head_and_tail(bytes, kShownStreamHead, kShownStreamTail));
    if (end.cut) text += fmt::format("\n[cut: {} bytes in all, only the first {} kept]", end.total_bytes, bytes.size());
    return text;
}

std::string describe_launch(const LaunchRecord& launch) {
    return platform::replay_command(launch.request) + "\n-> " + ending_text(launch);
}

}  // namespace test_support
