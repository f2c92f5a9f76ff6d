// live stop: ends an agent's psyche wrapper, and everything it started, and
// marks the agent stopped.

#include <chrono>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "tool/commands/commands.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_scan.hpp"
#include "tool/standard_output.hpp"

namespace tool {

namespace {

// Time the wrapper gets to end by itself before it is killed.
constexpr std::chrono::milliseconds kWrapperGrace{2000};

void remove_ready_file(const std::optional<Perch>& perch) {
    if (perch) (void)perch->dir.remove_file(perch_file::kReady);
}

// Signals the process the record names only when it is that very process
// (its identity) and it is this agent's (its command line): an identity alone
// proves the process instance, not that it is ours to signal.
bool end_recorded_process(const PerchRecord& record, const LiveAgentIds& ids, bool (*ours)(platform::ProcessId, const LiveAgentIds&),
                          std::string_view what) {
    if (record.pid == 0 || !holder_running(record)) return true;
    if (!record.extra_json(kHolderIdentityKey) || !ours(record.pid, ids)) {
        fmt::print(stderr, "vesk: not signalling pid {}: it is not the {} of {}\n", record.pid, what, ids.agent);
        return true;
    }
    if (platform::terminate_process(record.pid, kWrapperGrace)) return true;
    fmt::print(stderr, "vesk: the {} of {} (pid {}) would not end\n", what, ids.agent, record.pid);
    return false;
}

// Returns false when the wrapper would not end.
bool stop_agent(const platform::Directory& veskery, std::string_view agent_id) {
    const LiveAgentIds ids = live_agent_ids(agent_id);
    const auto lock = lock_perch(veskery, ids.agent);
    const auto agent = open_flat_perch(veskery, ids.agent);
    if (!agent) {
        fmt::print(stderr, "vesk: live agent {} is not running\n", agent_id);
        return true;
    }
    const auto psyche = open_nested_perch(veskery, ids.agent, ids.psyche);
    // Without its ready files the wrapper and its poll end by themselves at
    // their next look, and the wrapper starts no new poll.
    remove_ready_file(psyche);
    remove_ready_file(agent);
    bool ended = true;
    const RecordLoad agent_record = load_perch_record(*agent);
    if (agent_record.status == RecordLoad::Status::Valid)
        // The wrapper leads its own process group; ending it ends the poll it runs too.
        ended = end_recorded_process(agent_record.record, ids, is_psyche_wrapper_of, "psyche wrapper");
    if (psyche) {
        // A poll whose wrapper was killed outright runs on by itself.
        const RecordLoad psyche_record = load_perch_record(*psyche);
        if (psyche_record.status == RecordLoad::Status::Valid)
            ended = end_recorded_process(psyche_record.record, ids, is_psyche_poll_of, "psyche poll") && ended;
    }
    // A poll the wrapper started just before may have laid its ready file
    // again when it registered.
    remove_ready_file(psyche);
    remove_ready_file(agent);
    mark_record_stopped(*agent);
    if (psyche) mark_record_stopped(*psyche);
    print_line(fmt::format("STOPPED:{}", agent_id));
    return ended;
}

}  // namespace

int run_live_stop(const cli::live::Stop& stop, const CommandContext& context) {
    if (!stop.id && !stop.all) throw CommandFailure("vesk: live stop needs an agent id or --all", kExitUsage);
    if (stop.id) require_valid_id("agent id", *stop.id);
    const auto veskery = open_veskery(require_data_root(context.locations));
    if (!veskery) {
        if (stop.id) fmt::print(stderr, "vesk: live agent {} is not running\n", *stop.id);
        return kExitOk;
    }
    bool all_ended = true;
    if (stop.all) {
        for (const auto& scanned : scan_perches(*veskery))
            if (!scanned.perch.parent && scanned.record.mode == perch_mode::kLive)
                all_ended = stop_agent(*veskery, scanned.perch.id) && all_ended;
    } else {
        all_ended = stop_agent(*veskery, *stop.id);
    }
    return all_ended ? kExitOk : kExitFailure;
}

}  // namespace tool
