// live stop: ends an agent's psyche wrapper, and everything it started, and
// marks the agent stopped.

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

namespace {

// How long the wrapper and its poll get to end by themselves once their ready
// files are gone. They look every few tens of milliseconds; the rest is room
// for a poll that is writing out a large message, or a loaded machine.
constexpr std::chrono::milliseconds kSelfEndWait{10'000};
// Then they are asked to end; this is how long they get before they are killed.
constexpr std::chrono::milliseconds kGrace{5'000};

void remove_ready_file(const std::optional<Perch>& perch) {
    if (perch) (void)perch->dir.remove_file(perch_file::kReady);
}

// Gives the process the record names time to end by itself, then asks it to
// end, killing what `reach` covers after kGrace. False, saying which of the
// agent's processes (`noun`) it was, when it would not end.
bool end_after_wait(const PerchRecord& record, platform::TerminateReach reach, std::string_view noun,
                    const LiveAgentIds& ids) {
    if (wait_for_holder_to_end(record, kSelfEndWait)) return true;
    if (platform::terminate_process(record.pid, kGrace, reach)) return true;
    warn("the {} of {} (pid {}) would not end", noun, ids.agent, record.pid);
    return false;
}

// Ends the wrapper the agent's record names, together with the process group
// `live start` made for it, when it does not end by itself. It is signalled
// only when it is that very process (its identity) and this agent's wrapper
// (its command line): an identity alone proves the process instance, not that
// it is ours to signal.
bool end_wrapper(const PerchRecord& record, const LiveAgentIds& ids) {
    if (record.pid == 0 || !holder_running(record)) return true;
    if (!record.extra_json(kHolderIdentityKey) || !is_psyche_wrapper_of(record.pid, ids)) {
        // One that ended as we looked is no stranger.
        if (!holder_running(record)) return true;
        warn("not signalling pid {}: it is not the psyche wrapper of {}", record.pid, ids.agent);
        return true;
    }
    return end_after_wait(record, platform::TerminateReach::its_group, "psyche wrapper", ids);
}

// Ends the psyche poll the record names when this agent's wrapper started it
// (a poll whose wrapper was killed outright runs on by itself): that process
// alone, after it had the time to end by itself. A listener started any
// other way is not the tool's to end.
bool end_psyche_poll(const PerchRecord& record, const PerchRecord& agent_record, const LiveAgentIds& ids) {
    if (record.pid == 0 || !holder_running(record)) return true;
    if (!poll_started_by_wrapper(record, agent_record, ids)) {
        warn("not signalling pid {}: it holds perch {} but no psyche wrapper of {} started it", record.pid, ids.psyche,
             ids.agent);
        return true;
    }
    return end_after_wait(record, platform::TerminateReach::just_the_process, "psyche poll", ids);
}

// Returns false when the wrapper or its poll would not end.
bool stop_agent(const platform::Directory& veskery, std::string_view agent_id) {
    const LiveAgentIds ids = live_agent_ids(agent_id);
    const auto lock = lock_perch(veskery, ids.agent);
    const auto agent = open_flat_perch(veskery, ids.agent);
    if (!agent) {
        warn("live agent {} is not running", agent_id);
        return true;
    }
    const auto psyche = open_nested_perch(veskery, ids.agent, ids.psyche);
    // Without their ready files the wrapper and its poll end by themselves at
    // their next look, the poll after the message in hand, and the wrapper
    // starts no new poll. The agent's goes first, and the psyche's under the
    // psyche perch's lock: a poll the wrapper starts meanwhile registers
    // under that lock, and does not once the agent's is gone, so it can
    // neither lay the psyche's ready file again after this removal nor go on
    // serving until its pulse.
    remove_ready_file(agent);
    {
        const auto psyche_lock = lock_perch(veskery, ids.psyche);
        remove_ready_file(psyche);
    }
    bool ended = true;
    const RecordLoad agent_record = load_perch_record(*agent);
    if (agent_record.status == RecordLoad::Status::valid) ended = end_wrapper(agent_record.record, ids);
    if (psyche) {
        const RecordLoad psyche_record = load_perch_record(*psyche);
        if (psyche_record.status == RecordLoad::Status::valid)
            ended = end_psyche_poll(psyche_record.record, agent_record.record, ids) && ended;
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
    if (!stop.id && !stop.all) throw Failure("live stop needs an agent id or --all", Failure::Kind::unusable_input);
    if (stop.id) require_valid_id("agent id", *stop.id);
    const auto veskery = open_veskery(require_data_root(context.locations));
    if (!veskery) {
        if (stop.id) warn("live agent {} is not running", *stop.id);
        return kExitOk;
    }
    if (!stop.all) return stop_agent(*veskery, *stop.id) ? kExitOk : kExitFailure;
    const PerchScan scan = scan_perches(*veskery);
    bool all_ended = true;
    for (const auto& scanned : scan.perches)
        if (!scanned.place.parent && scanned.record.mode == perch_mode::kLive)
            all_ended = stop_agent(*veskery, scanned.place.id) && all_ended;
    // A perch that could not be read may be a live agent that runs on.
    if (!scan.complete) warn("not every perch could be read; agents among them were not stopped");
    return all_ended && scan.complete ? kExitOk : kExitFailure;
}

}  // namespace tool
