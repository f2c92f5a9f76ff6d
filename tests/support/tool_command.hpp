#pragma once

// Launching the tool for a case and reading what it did:
//
//     auto out = vesk_cmd(home).env("VESK_HANDOFF_CHILD", "1").args({"poll", id}).timeout(20s)
//                    .output("failed to run vesk poll");
//     if (out.exit_code() != 42) fail("... {}", out.stderr_text());

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool_environment/variables.hpp"

namespace test_support {

// The tool's own variables (tool_environment/variables.hpp): no launch
// inherits them, since one inherited from the shell that runs the suite
// would change what the tool does in every case (no trampoline, a hand-off
// child, a wrapper's poll, a session of its own) and could hide a fault;
// ZEL_HOME the isolated home sets itself. A case that needs one sets it with
// env(), which wins over the removal.
inline constexpr auto kToolControlVariables = [] {
    constexpr auto& all = tool_environment::kVariables;
    constexpr auto count =
        static_cast<std::size_t>(std::ranges::count_if(all, [](const tool_environment::Variable& variable) {
            return variable.owner == tool_environment::Owner::tool;
        }));
    std::array<std::string_view, count> names{};
    std::size_t next = 0;
    for (const auto& variable : all)
        if (variable.owner == tool_environment::Owner::tool) names[next++] = variable.name;
    return names;
}();

// What one finished launch did.
class ToolOutput {
public:
    explicit ToolOutput(platform::RunResult result) : result_(std::move(result)) {}

    // The exit code, or -1 when the process ended without one (a signal, or
    // killed at its time limit).
    int exit_code() const { return result_.exit_code.value_or(-1); }
    // How the run ended as the process layer tells it: the exit code, none
    // when a signal ended the run, and that signal. For a caller that must
    // tell a signal from an exit code.
    const platform::RunResult& result() const { return result_; }

    // The captured bytes as UTF-8, each invalid sequence replaced by U+FFFD;
    // no trimming, no change of line ends. A stream is kept up to
    // platform::kCaptureLimit; one whose reading failed is empty.
    std::string stdout_text() const { return platform::decode_utf8_lossy(result_.stdout_bytes); }
    std::string stderr_text() const { return platform::decode_utf8_lossy(result_.stderr_bytes); }

    // The time limit ran out and the tool's process tree was killed.
    bool killed_at_limit() const { return result_.killed_at_limit; }
    // At the limit a process that left the tool's tree still held an output
    // stream; what it would have written after that is not captured.
    bool stream_still_held() const { return result_.stream_still_held; }

    // Which streams a process other than the tool kept open after the tool
    // had ended, or after its tree was killed at the limit ("its standard
    // output"), which a tool must never let happen: a process it leaves
    // running must not hold them. None when none did.
    std::optional<std::string> held_streams() const;
    // What became of the streams cut at the capture limit, with their sizes;
    // none when both were kept whole.
    std::optional<std::string> cut_streams() const;

    // The streams as a failure message shows them: at most a head and a tail
    // of each, with what became of the rest (see shown_stream).
    std::string stdout_shown() const;
    std::string stderr_shown() const;

private:
    platform::RunResult result_;
};

// One pending launch: program, arguments in order, environment overrides on
// top of the inherited environment less kToolControlVariables, and an
// optional time limit. Each setter
// changes the command in place and returns it, so calls chain.
class ToolCommand {
public:
    explicit ToolCommand(std::filesystem::path program);

    ToolCommand& arg(std::string_view text);
    // The words in order: a braced list, or any range of texts (a vector of
    // strings, a case's words, another request's arguments).
    ToolCommand& args(std::initializer_list<std::string_view> texts);
    template <std::ranges::input_range Words>
        requires std::convertible_to<std::ranges::range_reference_t<Words>, std::string_view>
    ToolCommand& args(Words&& texts) {
        for (auto&& text : texts) arg(text);
        return *this;
    }
    // Setting a name again replaces its value.
    ToolCommand& env(std::string_view name, std::string_view value);
    ToolCommand& timeout(std::chrono::milliseconds limit);
    // The tool reads this file as its standard input (by default an input
    // that ends at once).
    ToolCommand& input_file(const std::filesystem::path& file);

    // Runs the command to its end. A launch that fails stops the case with
    // `step_message`, then the error ("failed to run vesk list: ..."). Without a
    // time limit of its own the run gets the suite's safety limit
    // (launch_safety_limit), and reaching that stops the case too, with the
    // step, the limit and both streams so far. So does a stream that a process
    // the tool left behind kept open after the tool ended (held_streams), and
    // a stream cut at the capture limit (cut_streams), whose checks could
    // miss what was cut. Each is reported at the case's line that called output.
    ToolOutput output(std::string_view step_message,
                      std::source_location where = std::source_location::current()) const;
    // The same, returning the launch error instead of stopping the case; a
    // run stopped at the safety limit is returned as killed at its limit.
    std::variant<ToolOutput, platform::LaunchError> try_output() const;

    const platform::LaunchRequest& request() const { return request_; }

private:
    platform::LaunchRequest request_;
};

// A command for `program` that takes `home` as the user's home: HOME and
// USERPROFILE name it, ZEL_HOME names its ".zel" directory (which need not
// exist). Nothing else in the environment is changed beyond what every
// ToolCommand leaves out (kToolControlVariables).
ToolCommand command_in_home(const std::filesystem::path& program, const std::filesystem::path& home);

// command_in_home for the tool the suite launches, tool_exe_path.
ToolCommand vesk_cmd(const std::filesystem::path& home);

// Best-effort stop of a live agent: "live stop <id>" with a 10 s limit. The
// result, a failed launch included, is ignored.
void stop_live(const std::filesystem::path& home, std::string_view id);

}  // namespace test_support
