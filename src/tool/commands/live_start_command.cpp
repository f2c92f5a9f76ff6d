// live start: lays the agent's perch and its nested psyche perch, then starts
// the background psyche wrapper that polls the psyche perch.

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "tool/commands/commands.hpp"
#include "tool/environment_flags.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/atomic_file.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// How often an agent's psyche wakes when --period is not given.
constexpr std::uint64_t kDefaultPeriodSeconds = 300;

std::string session_name_for(std::string_view agent_id) {
    if (auto session = platform::get_env(kSessionId); session && !session->empty()) return *session;
    return std::string(agent_id);
}

void lay_perch(const Perch& perch) {
    fs::create_directories(perch.inbox());
    touch_file(perch.ready());
}

// The psyche perch is laid with no listener (pid 0): the wrapper's poll writes
// its own pid when it registers, and a pid here would make that poll refuse
// the perch as held.
PerchRecord psyche_record(const std::string& psyche_id, const std::string& session) {
    PerchRecord record;
    record.vesk_id = psyche_id;
    record.started = utc_timestamp_now();
    record.mode = perch_mode::kPoll;
    record.pid = 0;
    record.session_id = session;
    record.state = perch_state::kPsyche;
    return record;
}

}  // namespace

int run_live_start(const cli::live::Start& start, const CommandContext& context) {
    const fs::path veskery = require_veskery(context.locations);
    const LiveAgentPerches perches = live_agent_perches(veskery, start.id);
    const std::uint64_t period = start.period.value_or(kDefaultPeriodSeconds);
    // A zero period would have the wrapper start a poll back to back, forever.
    if (period == 0) throw CommandFailure("vesk: --period must be at least 1 second", kExitUsage);
    const fs::path own_exe = require_own_exe();

    const RecordLoad previous = load_perch_record(perches.agent.info());
    if (previous.status == RecordLoad::Status::Valid && wrapper_running(previous.record)) {
        fmt::print(stderr, "vesk: live agent {} is already running (psyche wrapper pid {})\n", start.id,
                   previous.record.pid);
        return kExitFailure;
    }
    if (previous.status == RecordLoad::Status::Malformed)
        fmt::print(stderr, "vesk: {}; writing a new one\n", previous.problem);

    relocate_flat_psyche(veskery, perches);
    const std::string session = session_name_for(start.id);
    lay_perch(perches.agent);
    lay_perch(perches.psyche);
    save_perch_record(perches.psyche.info(), psyche_record(perches.psyche.id, session));

    platform::LaunchRequest wrapper;
    wrapper.program = own_exe;
    wrapper.args = {"_psyche-wrapper", start.id, std::to_string(period), "0", session, start.pulse_psyche ? "1" : "0"};
    const fs::path log_file = perches.agent.dir / "psyche-wrapper.log";
    const auto spawned = platform::spawn_detached(wrapper, log_file);
    if (const auto* failure = std::get_if<platform::LaunchError>(&spawned)) {
        std::error_code ignored;
        fs::remove(perches.psyche.ready(), ignored);
        throw CommandFailure(
            fmt::format("vesk: cannot start the psyche wrapper for {}: {}", start.id, failure->message), kExitFailure);
    }
    const platform::ProcessId wrapper_pid = std::get<platform::ProcessId>(spawned);

    PerchRecord record;
    if (previous.status == RecordLoad::Status::Valid) record.extra = previous.record.extra;
    record.vesk_id = start.id;
    record.started = utc_timestamp_now();
    record.mode = perch_mode::kLive;
    record.pid = wrapper_pid;
    record.session_id = session;
    record.state = perch_state::kLive;
    // Recorded so that `live stop` signals this process and never a later
    // one that happens to get the same pid.
    record.set_extra_json(kWrapperIdentityKey, json::quoted(platform::process_identity(wrapper_pid).value_or("")));
    record.set_extra_json("period", std::to_string(period));
    record.set_extra_json("pulse_psyche", start.pulse_psyche ? "true" : "false");
    record.set_extra_json("log", json::quoted(platform::path_to_utf8(log_file)));
    save_perch_record(perches.agent.info(), record);

    fmt::print("STARTED:{} wrapper_pid={}\n", start.id, wrapper_pid);
    return kExitOk;
}

}  // namespace tool
