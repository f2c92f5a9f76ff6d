// live start: lays the agent's perch and its nested psyche perch, starts the
// background psyche wrapper that polls the psyche perch, and reports success
// only once the wrapper's poll has registered.

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/commands/environment_settings.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_record.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// How often an agent's psyche wakes when --period is not given.
constexpr std::uint64_t kDefaultPeriodSeconds = 300;
// How long the wrapper gets to register its poll. It takes milliseconds; the
// rest is room for a loaded machine, well inside the lock wait of a second
// `live start` for the same agent.
constexpr auto kWrapperStartLimit = std::chrono::seconds(15);
constexpr auto kWrapperStartLook = std::chrono::milliseconds(10);
// Time a leftover psyche poll, or a wrapper that did not come up, gets to end
// by itself before it is killed.
constexpr auto kEndGrace = std::chrono::milliseconds(2000);

std::string session_name_for(std::string_view agent_id) {
    if (auto session = inherited_session_id()) return *session;
    return std::string(agent_id);
}

void lay_perch(const Perch& perch) {
    (void)open_inbox(perch, /*create=*/true);
    need(perch.dir.create_file(perch_file::kReady), "create", perch.path_of(perch_file::kReady));
}

// The psyche perch is laid with no listener (pid 0): the wrapper's poll writes
// its own pid when it registers, and a pid here would make that poll refuse
// the perch as held.
PerchRecord psyche_record(const std::string& psyche_id, const std::string& session) {
    return started_perch_record({.id = psyche_id,
                                 .mode = perch_mode::kPoll,
                                 .state = perch_state::kPsyche,
                                 .session = session,
                                 .holder = std::nullopt});
}

// A perch held by a process that is not this agent's own is refused the way
// `poll` refuses it.
[[noreturn]] void refuse_as_held(std::string_view perch_id, platform::ProcessId holder, std::string_view agent_id) {
    report_duplicate(perch_id, holder);
    throw Failure(fmt::format("live agent {} not started: its perch {} is in use", agent_id, perch_id),
                  Failure::Kind::not_done);
}

void refuse_held_perch(const Perch& perch, const RecordLoad& load, std::string_view agent_id) {
    if (load.status == RecordLoad::Status::valid && holder_running(load.record))
        refuse_as_held(perch.id, load.record.pid, agent_id);
}

// One id has one listener wherever its folder lies: a perch with this id
// somewhere else than its own place, held by a listener, keeps the agent
// from starting.
void refuse_id_held_elsewhere(const platform::Directory& veskery, const PerchLock& lock, const PerchPlace& own,
                              std::string_view agent_id) {
    lock.require_for(own.id);
    for (const auto& held : perches_held_by_others(veskery, lock))
        if (held.place != own) refuse_as_held(own.id, held.record.pid, agent_id);
}

// A poll left behind by this agent's earlier wrapper holding the nested
// psyche perch is ended (that process alone, or the unrecorded wrapper that
// started it with its group); a listener started any other way is refused
// as a duplicate. Before anything is relocated into its inbox.
void end_or_refuse_nested_holder(const platform::Directory& veskery, const LiveAgentIds& ids,
                                 const RecordLoad& agent_before) {
    const auto psyche = open_nested_perch(veskery, ids.agent, ids.psyche);
    if (!psyche) return;
    const RecordLoad previous = load_perch_record_or_fail(*psyche);
    if (previous.status != RecordLoad::Status::valid || !holder_running(previous.record)) return;
    const PerchRecord no_record;
    const bool left_behind = poll_started_by_wrapper(
        previous.record, agent_before.status == RecordLoad::Status::valid ? agent_before.record : no_record, ids);
    if (!left_behind) refuse_held_perch(*psyche, previous, ids.agent);
    const auto starter = starting_wrapper_of(previous.record);
    bool ended = false;
    if (starter && platform::process_identity(starter->pid) == starter->identity) {
        // A wrapper of this agent that its record no longer names (a record
        // removed or rewritten by hand): it would only start its poll again.
        // It ends with the group it leads, the poll included.
        warn("ending psyche wrapper {} that the agent's record does not name", starter->pid);
        ended = platform::terminate_process(starter->pid, kEndGrace, platform::TerminateReach::its_group);
    } else {
        warn("ending psyche poll {} left behind by an earlier wrapper", previous.record.pid);
        ended = platform::terminate_process(previous.record.pid, kEndGrace, platform::TerminateReach::just_the_process);
    }
    if (!ended) refuse_as_held(ids.psyche, previous.record.pid, ids.agent);
}

// Lays the psyche perch, under its lock: the flat one checked, the nested
// one's holder ended or refused, the flat one moved into place. Returned
// open, so that nothing past the wrapper's start needs to open it.
Perch lay_psyche_perch(const platform::Directory& veskery, const LiveAgentIds& ids, const std::string& session,
                       const RecordLoad& agent_before, const PerchLock& lock) {
    lock.require_for(ids.psyche);
    check_flat_psyche(veskery, ids);
    refuse_id_held_elsewhere(veskery, lock, PerchPlace{ids.psyche, ids.agent}, ids.agent);
    end_or_refuse_nested_holder(veskery, ids, agent_before);
    relocate_flat_psyche(veskery, ids, lock);
    Perch psyche = make_nested_perch(veskery, ids.agent, ids.psyche);
    lay_perch(psyche);
    save_perch_record(psyche, psyche_record(ids.psyche, session));
    return psyche;
}

// Whether a poll of the agent's wrapper has registered the psyche perch, so
// messages to it are served: the wrapper the agent's record names, this
// start's or, once it handed over to a newer copy, the next generation's. A
// poll started any other way is not the wrapper's. Ends early, with the
// reason, when no wrapper of the agent runs any more.
std::optional<std::string> wait_for_wrapper(const Perch& agent, const Perch& psyche, const LiveAgentIds& ids) {
    const auto deadline = Clock::now() + kWrapperStartLimit;
    for (;;) {
        const RecordLoad agent_now = load_perch_record(agent);
        const bool wrapper_runs = agent_now.status == RecordLoad::Status::valid && wrapper_running(agent_now.record);
        const RecordLoad load = load_perch_record(psyche);
        if (wrapper_runs && load.status == RecordLoad::Status::valid && load.record.pid != 0 &&
            holder_running(load.record) && poll_started_by_wrapper(load.record, agent_now.record, ids))
            return std::nullopt;
        if (!wrapper_runs) return "it ended before its poll registered";
        if (Clock::now() >= deadline)
            return fmt::format("its poll did not register within {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(kWrapperStartLimit).count());
        std::this_thread::sleep_for(kWrapperStartLook);
    }
}

// Starts the detached psyche wrapper of the agent; a wrapper that cannot be
// started leaves the agent's perch not ready.
platform::ProcessId spawn_wrapper(const cli::live::Start& start, std::uint64_t period, const std::string& session,
                                  const std::filesystem::path& own_exe, const Perch& agent) {
    platform::LaunchRequest wrapper;
    wrapper.program = own_exe;
    wrapper.args = {"_psyche-wrapper", start.id, std::to_string(period), "0", session, start.pulse_psyche ? "1" : "0"};
    const auto spawned = platform::spawn_detached(wrapper, platform::null_device_path());
    if (const auto* failure = std::get_if<platform::LaunchError>(&spawned)) {
        (void)agent.dir.remove_file(perch_file::kReady);
        throw Failure(fmt::format("cannot start the psyche wrapper for {}: {}", start.id, shown(failure->message)),
                      Failure::Kind::not_done);
    }
    return std::get<platform::ProcessId>(spawned);
}

// The agent's record names its wrapper with the wrapper's identity, so that
// `live stop` signals this process and never a later one that happens to get
// the same pid.
PerchRecord agent_record(const cli::live::Start& start, std::uint64_t period, const std::string& session,
                         platform::ProcessId wrapper_pid, const Perch& agent, const RecordLoad& previous) {
    PerchRecord record = started_perch_record({.id = start.id,
                                               .mode = perch_mode::kLive,
                                               .state = perch_state::kLive,
                                               .session = session,
                                               .holder = wrapper_pid,
                                               .previous = &previous});
    record.set_extra_json("period", std::to_string(period));
    record.set_extra_json("pulse_psyche", start.pulse_psyche ? "true" : "false");
    record.set_extra_json("log", json::quoted(platform::path_to_utf8(agent.path_of(kWrapperLog))));
    return record;
}

// The record, not the pid started here, names the wrapper to end: a
// hand-over to a newer copy may have moved the wrapper on.
void end_wrapper_that_did_not_come_up(const Perch& agent, const LiveAgentIds& ids) {
    const RecordLoad now = load_perch_record(agent);
    if (now.status == RecordLoad::Status::valid && wrapper_running(now.record) &&
        is_psyche_wrapper_of(now.record.pid, ids))
        platform::terminate_process(now.record.pid, kEndGrace, platform::TerminateReach::its_group);
    mark_record_stopped(agent);
}

}  // namespace

int run_live_start(const cli::live::Start& start, const CommandContext& context) {
    const LiveAgentIds ids = live_agent_ids(start.id);
    const std::uint64_t period = start.period.value_or(kDefaultPeriodSeconds);
    // A zero period would have the wrapper start a poll back to back, forever.
    if (period == 0) throw Failure("--period must be at least 1 second", Failure::Kind::unusable_input);
    const std::string session = session_name_for(start.id);
    const auto own_exe = require_own_exe();
    const auto veskery = create_veskery(require_data_root(context.locations));

    // One start per agent at a time: a second one waits here and then finds
    // the wrapper this one started running.
    const auto agent_lock = lock_perch(veskery, ids.agent);
    const Perch agent = make_flat_perch(veskery, ids.agent);
    const RecordLoad previous = load_perch_record_or_fail(agent);
    if (previous.status == RecordLoad::Status::valid && previous.record.mode == perch_mode::kLive) {
        if (wrapper_running(previous.record)) {
            warn("live agent {} is already running (psyche wrapper pid {})", start.id, previous.record.pid);
            return kExitFailure;
        }
    } else {
        refuse_held_perch(agent, previous, ids.agent);
    }
    refuse_id_held_elsewhere(veskery, agent_lock, PerchPlace{ids.agent, std::nullopt}, ids.agent);
    if (previous.status == RecordLoad::Status::malformed) warn("{}; writing a new one", previous.problem);

    // The psyche perch is laid, and the wrapper started and recorded, under
    // one hold of the psyche perch's lock: a poll of the psyche typed
    // meanwhile registers only once the record names a running wrapper, and
    // is then refused; the wrapper's poll registers, and a hand-over to a
    // newer copy rewrites this record, only once the record names it.
    std::optional<PerchLock> psyche_lock(lock_perch(veskery, ids.psyche));
    const Perch psyche = lay_psyche_perch(veskery, ids, session, previous, *psyche_lock);
    lay_perch(agent);
    // The wrapper appends to its log itself, opened the same careful way;
    // opening it here first reports a link or special file in its place
    // before anything is started.
    (void)need(agent.dir.open_append(kWrapperLog), "open the wrapper log", agent.path_of(kWrapperLog));
    const platform::ProcessId wrapper_pid = spawn_wrapper(start, period, session, own_exe, agent);
    const PerchRecord record = agent_record(start, period, session, wrapper_pid, agent, previous);
    save_perch_record(agent, record);
    psyche_lock.reset();

    if (const auto problem = wait_for_wrapper(agent, psyche, ids)) {
        end_wrapper_that_did_not_come_up(agent, ids);
        throw Failure(fmt::format("the psyche wrapper of {} did not come up: {}; see {}", start.id, *problem,
                                  shown(agent.path_of(kWrapperLog))),
                      Failure::Kind::not_done);
    }
    try {
        print_line(fmt::format("STARTED:{} wrapper_pid={}", start.id, wrapper_pid));
    } catch (const Failure& failure) {
        // A failed start leaves nothing running, so a caller that sees it
        // fail can start the agent again and get one wrapper.
        end_wrapper_that_did_not_come_up(agent, ids);
        throw Failure(fmt::format("{}; live agent {} was stopped again", failure.what(), start.id), failure.kind());
    }
    return kExitOk;
}

}  // namespace tool
