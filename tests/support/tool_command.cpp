#include "support/tool_command.hpp"

#include <algorithm>

#include "platform/environment.hpp"
#include "support/case_failure.hpp"
#include "support/tool_exe.hpp"

using namespace std::chrono_literals;

ToolCommand::ToolCommand(std::filesystem::path program) { request_.program = std::move(program); }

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
    const auto same_name = std::find_if(overrides.begin(), overrides.end(),
                                        [&](const auto& entry) { return entry.first == name; });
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

std::variant<ToolOutput, platform::LaunchError> ToolCommand::try_output() const {
    auto outcome = platform::run_captured(request_);
    if (auto* error = std::get_if<platform::LaunchError>(&outcome)) return std::move(*error);
    return ToolOutput(std::get<platform::RunResult>(std::move(outcome)));
}

ToolOutput ToolCommand::output(std::string_view step_message) const {
    auto outcome = try_output();
    if (auto* error = std::get_if<platform::LaunchError>(&outcome)) fail("{}: {}", step_message, error->message);
    return std::get<ToolOutput>(std::move(outcome));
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
