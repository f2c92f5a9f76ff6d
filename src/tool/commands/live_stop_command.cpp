// live stop: ends an agent's psyche wrapper, and everything it started, and
// marks the agent stopped.

#include <chrono>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "tool/commands/commands.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// Time the wrapper gets to end by itself before it is killed.
constexpr std::chrono::milliseconds kWrapperGrace{2000};

void remove_ready_files(const LiveAgentPerches& perches) {
    std::error_code ignored;
    fs::remove(perches.psyche.ready(), ignored);
    fs::remove(perches.agent.ready(), ignored);
}

// Returns false when the wrapper would not end.
bool stop_agent(const fs::path& veskery, std::string_view agent_id) {
    const LiveAgentPerches perches = live_agent_perches(veskery, agent_id);
    std::error_code error;
    if (!fs::exists(perches.agent.dir, error)) {
        fmt::print(stderr, "vesk: live agent {} is not running\n", agent_id);
        return true;
    }
    // Without its ready files the wrapper and its poll end by themselves at
    // their next look, and the wrapper starts no new poll.
    remove_ready_files(perches);
    const RecordLoad agent = load_perch_record(perches.agent.info());
    if (agent.status == RecordLoad::Status::Valid && agent.record.pid != 0) {
        if (wrapper_running(agent.record)) {
            // The wrapper leads its own process group; ending it ends the poll it runs too.
            if (!platform::terminate_process(agent.record.pid, kWrapperGrace)) {
                fmt::print(stderr, "vesk: the psyche wrapper of {} (pid {}) would not end\n", agent_id,
                           agent.record.pid);
                return false;
            }
        } else if (agent.record.state != perch_state::kStopped && platform::pid_alive(agent.record.pid)) {
            fmt::print(stderr, "vesk: not signalling pid {}: it is no longer the psyche wrapper of {}\n",
                       agent.record.pid, agent_id);
        }
    }
    // A poll the wrapper started just before may have laid its ready file
    // again when it registered.
    remove_ready_files(perches);
    mark_record_stopped(perches.agent.info());
    mark_record_stopped(perches.psyche.info());
    fmt::print("STOPPED:{}\n", agent_id);
    return true;
}

}  // namespace

int run_live_stop(const cli::live::Stop& stop, const CommandContext& context) {
    if (!stop.id && !stop.all) throw CommandFailure("vesk: live stop needs an agent id or --all", kExitUsage);
    if (stop.id) require_valid_id("agent id", *stop.id);
    const fs::path veskery = require_veskery(context.locations);
    bool all_ended = true;
    if (stop.all) {
        for (const auto& scanned : scan_perches(veskery))
            if (!scanned.perch.parent && scanned.record.mode == perch_mode::kLive)
                all_ended = stop_agent(veskery, scanned.perch.id) && all_ended;
    } else {
        all_ended = stop_agent(veskery, *stop.id);
    }
    return all_ended ? kExitOk : kExitFailure;
}

}  // namespace tool
