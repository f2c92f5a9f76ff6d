#include "support/tool_command.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/case_journal.hpp"
#include "support/launch_record.hpp"
#include "support/owned_resources.hpp"
#include "support/tool_exe.hpp"

using namespace std::chrono_literals;

namespace test_support {

ToolCommand::ToolCommand(std::filesystem::path program) {
    request_.program = std::move(program);
    request_.env_removals.assign(kToolControlVariables.begin(), kToolControlVariables.end());
}

std::string ToolOutput::stdout_shown() const { return shown_stream(result_.stdout_bytes, result_.stdout_end); }
std::string ToolOutput::stderr_shown() const { return shown_stream(result_.stderr_bytes, result_.stderr_end); }

ToolCommand& ToolCommand::arg(std::string_view text) {
    request_.args.emplace_back(text);
    return *this;
}

ToolCommand& ToolCommand::args(std::initializer_list<std::string_view> texts) {
    for (auto text : texts) arg(text);
    return *this;
}

ToolCommand& ToolCommand::env(std::string_view name, std::string_view value) {
    auto& overrides = request_.env_overrides;
    const auto same_name =
        std::find_if(overrides.begin(), overrides.end(), [&](const auto& entry) { return entry.first == name; });
    if (same_name != overrides.end())
        same_name->second = value;
    else
        overrides.emplace_back(name, value);
    return *this;
}

ToolCommand& ToolCommand::timeout(std::chrono::milliseconds limit) {
    request_.time_limit = limit;
    return *this;
}

ToolCommand& ToolCommand::input_file(const std::filesystem::path& file) {
    request_.input_file = file;
    return *this;
}

namespace {

// One launch under the case's limit or else the safety limit, recorded in the
// running case's journal.
struct Launched {
    platform::RunOutcome outcome;
    bool at_safety_limit = false;  // it ran into the safety limit
};

Launched launch(platform::LaunchRequest request) {
    // When the program is ending on an interrupt, a case starts nothing more.
    owned::hold_if_ending();
    const bool safety_limit = !request.time_limit;
    if (safety_limit) request.time_limit = launch_safety_limit();
    const auto started = std::chrono::steady_clock::now();
    Launched launched{platform::run_captured(request)};
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (CaseJournal* journal = CaseJournal::current())
        journal->record_launch(record_of(request, safety_limit, took, launched.outcome));
    const auto* result = std::get_if<platform::RunResult>(&launched.outcome);
    launched.at_safety_limit = safety_limit && result && result->killed_at_limit;
    return launched;
}

// What happened to a launch whose streams a process other than vesk held:
// which streams, and whether vesk itself had ended or was killed at the limit.
std::string held_failure(const ToolOutput& out, const platform::LaunchRequest& request, bool at_safety_limit) {
    const auto seconds = std::chrono::duration<double>(request.time_limit.value_or(launch_safety_limit())).count();
    const std::string limit = at_safety_limit ? fmt::format("the suite's {:g} s safety limit", seconds)
                                              : fmt::format("its {:g} s limit", seconds);
    const std::string held = *out.held_streams();
    const bool both = out.result().stdout_end.held_after_child_ended && out.result().stderr_end.held_after_child_ended;
    if (out.result().child_killed_at_limit)
        return fmt::format("vesk did not end within {} and was killed there with its process tree, and a process "
                           "that had left the tree still held {} after that, so it could not be ended with it",
                           limit, held);
    if (out.stream_still_held())
        return fmt::format("a process kept {} open after vesk ended until {}, and still held {} after vesk's "
                           "process tree was killed there: it had left the tree, so it could not be ended with it",
                           held, limit, both ? "them" : "it");
    return fmt::format("a process kept {} open after vesk ended until {}, where it was killed with vesk's process "
                       "tree",
                       held, limit);
}

}  // namespace

std::optional<std::string> ToolOutput::held_streams() const {
    const auto names = held_stream_names(result_.stdout_end, result_.stderr_end);
    if (!names) return std::nullopt;
    return "its " + *names;
}

std::optional<std::string> ToolOutput::cut_streams() const {
    std::string text;
    for (const auto& [name, bytes, end] : {std::tuple{"standard output", &result_.stdout_bytes, &result_.stdout_end},
                                           std::tuple{"standard error", &result_.stderr_bytes, &result_.stderr_end}}) {
        if (!end->cut) continue;
        if (!text.empty()) text += "; ";
        text += fmt::format("vesk wrote {} bytes to {}, which the suite cut at the {} bytes it keeps of a stream",
                            end->total_bytes, name, bytes->size());
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::variant<ToolOutput, platform::LaunchError> ToolCommand::try_output() const {
    auto launched = launch(request_);
    if (auto* error = std::get_if<platform::LaunchError>(&launched.outcome)) return std::move(*error);
    return ToolOutput(std::get<platform::RunResult>(std::move(launched.outcome)));
}

ToolOutput ToolCommand::output(std::string_view step_message, std::source_location where) const {
    auto launched = launch(request_);
    if (auto* error = std::get_if<platform::LaunchError>(&launched.outcome))
        throw CaseFailure(fmt::format("{}: {}", step_message, error->message), where);
    ToolOutput out(std::get<platform::RunResult>(std::move(launched.outcome)));
    // The suite's own mends (a limit, a cut) must never let a case pass on
    // what they left out: each ends the case here, saying what happened.
    if (out.held_streams())
        throw CaseFailure(fmt::format("{}: {}; stdout so far='{}' stderr so far='{}'", step_message,
                                      held_failure(out, request_, launched.at_safety_limit), out.stdout_shown(),
                                      out.stderr_shown()),
                          where);
    if (launched.at_safety_limit)
        throw CaseFailure(fmt::format("{}: vesk did not finish within the {} s safety limit; stdout so far='{}' "
                                      "stderr so far='{}'",
                                      step_message, launch_safety_limit().count(), out.stdout_shown(),
                                      out.stderr_shown()),
                          where);
    if (const auto cut = out.cut_streams())
        throw CaseFailure(fmt::format("{}: {}, so the case's checks could not see all of it; stdout='{}' stderr='{}'",
                                      step_message, *cut, out.stdout_shown(), out.stderr_shown()),
                          where);
    return out;
}

ToolCommand command_in_home(const std::filesystem::path& program, const std::filesystem::path& home) {
    const std::string home_text = platform::path_to_utf8(home);
    ToolCommand command(program);
    command.env("HOME", home_text).env("USERPROFILE", home_text).env("ZEL_HOME", platform::path_to_utf8(home / ".zel"));
    return command;
}

ToolCommand vesk_cmd(const std::filesystem::path& home) { return command_in_home(tool_exe_path(), home); }

void stop_live(const std::filesystem::path& home, std::string_view id) {
    // Whatever happened, the case goes on: this only tidies up after it.
    (void)vesk_cmd(home).args({"live", "stop", id}).timeout(10s).try_output();
}

}  // namespace test_support
