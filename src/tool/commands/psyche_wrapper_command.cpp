// _psyche-wrapper: the background loop `live start` runs. It polls the
// agent's psyche perch, one pulse at a time, and moves itself to a newer
// installed copy when a poll defers to it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "tool/commands/commands.hpp"
#include "tool/environment_flags.hpp"
#include "tool/exit_codes.hpp"
#include "tool/handoff/handoff_target.hpp"
#include "tool/perch/live_agent.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// How long the loop waits before trying again after a poll that failed, so a
// lasting fault costs one line of log a second and no busy loop.
constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr auto kStopLook = std::chrono::milliseconds(50);

bool stopped(const Perch& psyche) {
    std::error_code error;
    return !fs::exists(psyche.ready(), error);
}

// Waits out the retry delay, ending early when the agent is stopped.
void wait_before_retry(const Perch& psyche) {
    const auto until = std::chrono::steady_clock::now() + kRetryDelay;
    while (!stopped(psyche) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kStopLook);
}

void log_line(std::string_view agent_id, std::string_view text) {
    fmt::print("[{}] psyche wrapper {}: {}\n", utc_timestamp_now(), agent_id, text);
    std::fflush(stdout);
}

platform::LaunchRequest psyche_poll(const fs::path& own_exe, const cli::commands::PsycheWrapper& wrapper,
                                 const Perch& psyche, std::uint64_t period) {
    platform::LaunchRequest request;
    request.program = own_exe;
    request.args = {"poll",
                 psyche.id,
                 "poll",
                 "--psyche",
                 "--once",
                 "--parent",
                 wrapper.self_id,
                 "--pulse-interval",
                 std::to_string(period),
                 "--session-id",
                 wrapper.session_name};
    // Under the wrapper a poll that finds a newer copy defers to this loop
    // (exit 2) rather than trampolining or relaying: the loop itself moves.
    request.env_overrides = {
        {std::string(kUnderWrapper), "1"}, {std::string(kTrampolineGuard), "1"}, {std::string(kHandoffChild), "0"}};
    return request;
}

// Runs this loop from `target` in this process's place, one generation on.
void rerun_from(const fs::path& target, const cli::commands::PsycheWrapper& wrapper) {
    const std::uint32_t next_gen =
        wrapper.gen == std::numeric_limits<std::uint32_t>::max() ? wrapper.gen : wrapper.gen + 1;
    log_line(wrapper.self_id, fmt::format("a newer copy is installed at {}; continuing there as generation {}",
                                          platform::path_to_utf8(target), next_gen));
    platform::LaunchRequest request;
    request.program = target;
    request.args = {"_psyche-wrapper",        wrapper.self_id,      std::to_string(wrapper.period),
                 std::to_string(next_gen), wrapper.session_name, wrapper.pulse_psyche};
    const platform::LaunchError failure = platform::replace_process(request);
    log_line(wrapper.self_id,
             fmt::format("cannot continue in {}: {}", platform::path_to_utf8(target), failure.message));
}

}  // namespace

int run_psyche_wrapper(const cli::commands::PsycheWrapper& wrapper, const CommandContext& context) {
    const fs::path veskery = require_veskery(context.locations);
    const LiveAgentPerches perches = live_agent_perches(veskery, wrapper.self_id);
    const fs::path own_exe = require_own_exe();
    const std::uint64_t period = std::max<std::uint64_t>(wrapper.period, 1);
    log_line(wrapper.self_id, fmt::format("generation {} running as pid {}, pulse every {} s, pulse-psyche {}",
                                          wrapper.gen, platform::current_pid(), period, wrapper.pulse_psyche));

    const platform::LaunchRequest poll = psyche_poll(own_exe, wrapper, perches.psyche, period);
    while (!stopped(perches.psyche)) {
        const auto outcome = platform::run_inheriting(poll);
        if (const auto* failure = std::get_if<platform::LaunchError>(&outcome)) {
            log_line(wrapper.self_id, fmt::format("cannot run the psyche poll: {}", failure->message));
            wait_before_retry(perches.psyche);
            continue;
        }
        const int code = std::get<int>(outcome);
        if (code == kExitOk) continue;  // a pulse or a delivered message: poll again
        if (code == kExitWrapperDefer) {
            if (const auto target = resolve_handoff_target(context.locations))
                rerun_from(*target, wrapper);
            else
                log_line(wrapper.self_id, "the psyche poll deferred, but no newer copy is installed");
        } else {
            log_line(wrapper.self_id, fmt::format("the psyche poll ended with exit code {}", code));
        }
        wait_before_retry(perches.psyche);
    }
    log_line(wrapper.self_id, "stopped");
    return kExitOk;
}

}  // namespace tool
