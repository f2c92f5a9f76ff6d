// _psyche-wrapper: the background loop `live start` runs. It polls the
// agent's psyche perch, one pulse at a time, and moves itself to a newer
// installed copy when a poll defers to it; a copy it cannot run is passed
// over, and the psyche is served from here.

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "platform/termination_request.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/hand_off_record.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/routing/handoff_target.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// How long the loop waits before trying again after a poll that failed, so a
// lasting fault costs one line of log a second and no busy loop.
constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr auto kStopLook = std::chrono::milliseconds(50);
// The log keeps its last part: past kLogLimit, the last kLogKeep bytes of it.
// A log larger than kLogReadLimit (an earlier version's, which kept every
// message) is not read at all and starts afresh.
constexpr std::uint64_t kLogLimit = std::uint64_t{256} << 10;
constexpr std::size_t kLogKeep = std::size_t{64} << 10;
constexpr std::uint64_t kLogReadLimit = std::uint64_t{64} << 20;
// Where the log is put aside while it is cut, where it cannot be replaced.
constexpr std::string_view kWrapperLogAside = "psyche-wrapper.log.old";

bool ready_file_gone(const Perch& perch) {
    const auto ready = perch.dir.info(perch_file::kReady);
    const auto* info = std::get_if<platform::EntryInfo>(&ready);
    return info && info->kind == platform::EntryKind::missing;
}

// Stopped: a ready file of the agent's two perches is gone (`live stop`
// removes both first), or this process was asked to end. Either way the poll
// in progress finishes its message first. The agent's own ready file is the
// one that counts when a stop lands while a poll is starting: that poll lays
// the psyche perch's ready file again when it registers, but only `live
// start` lays the agent's.
bool stopped(const Perch& agent, const Perch& psyche) {
    return platform::termination_requested() || ready_file_gone(agent) || ready_file_gone(psyche);
}

// Waits out the retry delay, ending early when the agent is stopped.
void wait_before_retry(const Perch& agent, const Perch& psyche) {
    const auto until = std::chrono::steady_clock::now() + kRetryDelay;
    while (!stopped(agent, psyche) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kStopLook);
}

void log_line(std::string_view agent_id, std::string_view text) {
    // The log is this process's standard output; a line that cannot be
    // written there has nowhere else to go, so the loop goes on without it.
    try {
        print_line(fmt::format("[{}] psyche wrapper {}: {}", utc_timestamp_now(), agent_id, text));
    } catch (const Failure&) {
    }
}

// Once the log has passed kLogLimit, its last part, from a line's start,
// replaces it in one atomic step, and this process's streams move to the new
// file, which the polls it starts next inherit. Called between polls, when
// this process alone writes the log. With what the polls write (names, not
// contents: an EVENT line under the wrapper carries none) an agent's log
// stays within a few lines of the limit, however long it lives.
void keep_log_bounded(const Perch& agent, std::string_view agent_id) {
    const auto info = agent.dir.info(kWrapperLog);
    const auto* entry = std::get_if<platform::EntryInfo>(&info);
    if (!entry || entry->kind != platform::EntryKind::regular || entry->size <= kLogLimit) return;
    (void)flush_standard_output();
    auto text = agent.dir.read(kWrapperLog, kLogReadLimit);
    std::string kept;
    if (const auto* bytes = std::get_if<std::string>(&text)) {
        const std::string_view all = *bytes;
        const std::string_view tail = all.substr(all.size() - std::min(all.size(), kLogKeep));
        const auto line_start = tail.find('\n');
        if (line_start != std::string_view::npos) kept = tail.substr(line_start + 1);
    } else if (std::get<platform::FileError>(text).kind != platform::FileError::Kind::too_large) {
        return;  // unreadable now: tried again before the next poll
    }
    kept.insert(0, fmt::format("[{}] psyche wrapper {}: the log passed {} KiB; its older lines are dropped\n",
                               utc_timestamp_now(), agent_id, kLogLimit >> 10));
    if (agent.dir.write_atomically(kWrapperLog, kept)) {
        // A system that will not replace a file this process holds open (a
        // rename without POSIX semantics, as on Windows before 10): the log
        // is renamed aside first, and the part kept takes its free name.
        // Between the two there is no log; a kill there leaves the old one
        // aside, which the next pass removes.
        (void)agent.dir.remove_file(kWrapperLogAside);
        if (agent.dir.move(kWrapperLog, agent.dir, kWrapperLogAside) || agent.dir.write_atomically(kWrapperLog, kept))
            return;
    }
    (void)agent.dir.remove_file(kWrapperLogAside);
    const auto log = agent.dir.open_append(kWrapperLog);
    if (const auto* file = std::get_if<platform::AppendFile>(&log)) (void)platform::redirect_standard_streams_to(*file);
}

// An installed copy this loop could not run, as it was when it failed: the
// same file, unchanged, is not tried again; a new install is.
struct UnusableCopy {
    fs::path path;
    fs::file_time_type written;
    std::uintmax_t size = 0;

    static UnusableCopy of(const fs::path& path) {
        std::error_code error;
        UnusableCopy copy{path, fs::last_write_time(path, error), 0};
        copy.size = fs::file_size(path, error);
        return copy;
    }
    bool operator==(const UnusableCopy&) const = default;
};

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
    // The poll records who started it, so a later start or a stop of this
    // agent knows the poll for its own and never takes a listener started
    // any other way for one.
    request.env_overrides.emplace_back(kStartingWrapper, WrapperMark::own_text());
    // A wrapper killed outright takes its poll along: no poll goes on holding
    // the psyche perch for a wrapper that is gone.
    request.die_with_parent = true;
    return request;
}

// How long a hand-over waits for the next generation to serve the psyche: its
// start, its lock, its first poll's registration take milliseconds; the rest
// is room for a loaded machine.
constexpr auto kHandOverWait = std::chrono::seconds(10);
constexpr auto kHandOverLook = std::chrono::milliseconds(20);

// What became of a hand-over.
struct HandOver {
    enum class Kind {
        handed_over,
        stopped,
        // The data folder kept it from starting (a lock, a full disk): this
        // loop serves on and tries again later.
        not_now,
        // The next generation did not serve: the copy is passed over until
        // another one is installed.
        failed,
    };
    Kind kind = Kind::failed;
    std::string problem;  // when not handed over: why, for the log
};

HandOver failed_hand_over(std::string problem) { return {HandOver::Kind::failed, std::move(problem)}; }

// Who holds the psyche perch as its record says: a poll of the next
// generation registering changes it.
struct PsycheHolder {
    platform::ProcessId pid = 0;
    std::optional<std::string> identity;
    bool operator==(const PsycheHolder&) const = default;
};
PsycheHolder psyche_holder(const Perch& psyche) {
    const RecordLoad load = load_perch_record(psyche);
    if (load.status != RecordLoad::Status::valid) return {};
    return {load.record.pid, load.record.extra_string(kHolderIdentityKey)};
}

// Whether a poll registered on the psyche perch since `before`: only a poll
// the next generation started can, while the agent's record names that
// generation (a stray poll is refused, and this loop polls no more).
bool next_generation_serves(const Perch& psyche, const PsycheHolder& before) {
    const PsycheHolder now = psyche_holder(psyche);
    return now.pid != 0 && now != before;
}

// Takes the agent's record back from a next generation that did not come up,
// and ends that generation if it still runs (it is this loop's own child,
// checked by its identity): then this loop serves the psyche on.
void take_record_back(const platform::Directory& veskery, const Perch& agent, const LiveAgentIds& ids,
                      platform::ProcessId next, const std::optional<std::string>& next_identity) {
    {
        const auto lock = lock_perch(veskery, ids.psyche);
        RecordLoad load = load_perch_record(agent);
        if (load.status == RecordLoad::Status::valid && load.record.pid == next) {
            set_holder(load.record, platform::current_pid());
            save_perch_record(agent, load.record);
        }
    }
    // Named back first: a generation that wakes up later finds the record
    // naming this running wrapper and ends by itself.
    if (next_identity && platform::process_identity(next) == next_identity)
        (void)platform::terminate_process(next, std::chrono::seconds(2), platform::TerminateReach::its_group);
}

// Hands this loop to the copy at `target`, one generation on: the next
// generation is started detached and the agent's record made to name it,
// both under the psyche perch's lock, which the next generation takes before
// it polls (and `live start` holds while it starts a wrapper and records
// it). The same on every system: Windows cannot run another program in this
// process, and a parent left waiting there would be the wrapper the record
// names while the one doing the work is not. Then this one waits until the
// next generation serves the psyche (its first poll registered) and ends; a
// next generation that ends, or does not serve within kHandOverWait (a copy
// that dies in the loader, refuses the words, or hangs), is ended, the record
// names this loop again, and it serves on.
HandOver hand_over_to(const fs::path& target, const cli::commands::PsycheWrapper& wrapper,
                      const platform::Directory& veskery, const Perch& agent, const Perch& psyche,
                      const LiveAgentIds& ids) {
    const std::uint32_t next_gen = wrapper.gen == std::numeric_limits<std::uint32_t>::max() ? wrapper.gen
                                                                                            : wrapper.gen + 1;
    platform::ProcessId next = 0;
    std::optional<std::string> next_identity;
    PsycheHolder before;
    try {
        const auto lock = lock_perch(veskery, psyche.id);
        if (stopped(agent, psyche)) return {HandOver::Kind::stopped, {}};
        // The copy may be an earlier one, which knows no delivery marks;
        // without the record it would deliver every retained message again.
        write_hand_off_record(psyche);
        log_line(wrapper.self_id, fmt::format("a newer copy is installed at {}; continuing there as generation {}",
                                              shown(target), next_gen));
        before = psyche_holder(psyche);
        platform::LaunchRequest request;
        request.program = target;
        request.args = {"_psyche-wrapper",        wrapper.self_id,      std::to_string(wrapper.period),
                        std::to_string(next_gen), wrapper.session_name, wrapper.pulse_psyche};
        const auto started = platform::spawn_detached(request, platform::null_device_path());
        if (const auto* failure = std::get_if<platform::LaunchError>(&started))
            return failed_hand_over(failure->message);
        next = std::get<platform::ProcessId>(started);
        next_identity = platform::process_identity(next);
        // A kill right here leaves the record naming this ended process; the
        // next generation then makes it name itself (take_over_record).
        RecordLoad load = load_perch_record(agent);
        if (load.status == RecordLoad::Status::valid && load.record.pid == platform::current_pid()) {
            set_holder(load.record, next);
            save_perch_record(agent, load.record);
        }
    } catch (const Failure& failure) {
        // Nothing went over: a next generation started already finds the
        // record naming this running wrapper and ends, and is ended.
        if (next_identity && platform::process_identity(next) == next_identity)
            (void)platform::terminate_process(next, std::chrono::seconds(2), platform::TerminateReach::its_group);
        return {HandOver::Kind::not_now, failure.what()};
    }
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    for (;;) {
        if (next_generation_serves(psyche, before)) {
            log_line(wrapper.self_id, fmt::format("handed over to generation {}, pid {}", next_gen, next));
            return {HandOver::Kind::handed_over, {}};
        }
        // A stop reaches the next generation as it reaches this loop.
        if (stopped(agent, psyche)) return {HandOver::Kind::stopped, {}};
        const bool alive = next_identity && platform::process_identity(next) == next_identity;
        if (!alive || std::chrono::steady_clock::now() >= deadline) {
            take_record_back(veskery, agent, ids, next, next_identity);
            return failed_hand_over(
                alive ? fmt::format("generation {} (pid {}) did not serve the psyche within {} s", next_gen, next,
                                    std::chrono::duration_cast<std::chrono::seconds>(kHandOverWait).count())
                      : fmt::format("generation {} (pid {}) ended before it served the psyche", next_gen, next));
        }
        std::this_thread::sleep_for(kHandOverLook);
    }
}

// A generation started by a hand-over waits until its starter has recorded
// it (the starter holds the psyche perch's lock until then), and makes the
// record name it when the starter could not: one that names no running
// wrapper.
void take_over_record(const platform::Directory& veskery, const Perch& agent, const LiveAgentIds& ids) {
    const auto lock = lock_perch(veskery, ids.psyche);
    RecordLoad load = load_perch_record(agent);
    if (load.status != RecordLoad::Status::valid || load.record.mode != perch_mode::kLive ||
        load.record.pid == platform::current_pid() || wrapper_running(load.record))
        return;
    set_holder(load.record, platform::current_pid());
    save_perch_record(agent, load.record);
}

// Whether the start that ran this first generation recorded it. That start
// holds the psyche perch's lock from before it runs this process until the
// agent's record names it, so once the lock is had the record says it. A
// start killed or failed in between leaves a record naming another process,
// or none: this wrapper then ends before it polls, and no wrapper ever
// serves unrecorded, where no stop finds it and every later start is refused.
bool recorded_by_its_start(const platform::Directory& veskery, const Perch& agent, const LiveAgentIds& ids) {
    const auto lock = lock_perch(veskery, ids.psyche);
    const RecordLoad load = load_perch_record(agent);
    return load.status == RecordLoad::Status::valid && load.record.mode == perch_mode::kLive &&
           load.record.pid == platform::current_pid() && holder_running(load.record);
}

// Whether the agent's record names another wrapper that runs: one whose
// start was cut short before its record was written, say. Only one wrapper
// may poll the psyche; the one the record names is it.
bool replaced(const Perch& agent) {
    const RecordLoad load = load_perch_record(agent);
    return load.status == RecordLoad::Status::valid && load.record.pid != platform::current_pid() &&
           wrapper_running(load.record);
}

// The failure of a wrapper whose perch `id` (the agent's or its psyche's)
// `live start` did not lay: there is nothing for it to serve.
Failure not_laid(const std::string& id) {
    return Failure(fmt::format("perch {} is not laid; start the agent with live start", id), Failure::Kind::not_done);
}

}  // namespace

int run_psyche_wrapper(const cli::commands::PsycheWrapper& wrapper, const CommandContext& context) {
    const LiveAgentIds ids = live_agent_ids(wrapper.self_id);
    require_valid_session_id("the wrapper's arguments", wrapper.session_name);
    const auto own_exe = require_own_exe();
    const auto data_root = require_data_root(context.locations);
    const auto veskery = open_veskery(data_root);
    if (!veskery) throw Failure("the data folder under " + shown(data_root) + " is gone", Failure::Kind::not_done);
    const std::optional<Perch> agent_perch = open_flat_perch(*veskery, ids.agent);
    if (!agent_perch) throw not_laid(ids.agent);
    const Perch& agent = *agent_perch;
    // The log is opened like every file in the data folder, never through a
    // link, and becomes this loop's output and that of the polls it runs.
    const auto log = need(agent.dir.open_append(kWrapperLog), "open the wrapper log", agent.path_of(kWrapperLog));
    need(platform::redirect_standard_streams_to(log), "write the wrapper log", agent.path_of(kWrapperLog));
    const std::optional<Perch> psyche_perch = open_nested_perch(*veskery, ids.agent, ids.psyche);
    if (!psyche_perch) throw not_laid(ids.psyche);
    const Perch& psyche = *psyche_perch;

    // A stop asks this loop and its poll to end together: the loop waits
    // for the poll to finish the message in hand instead of dying under it.
    platform::note_termination_requests();
    const std::uint64_t period = std::max<std::uint64_t>(wrapper.period, 1);
    log_line(wrapper.self_id, fmt::format("generation {} running as pid {}, pulse every {} s, pulse-psyche {}",
                                          wrapper.gen, platform::current_pid(), period, wrapper.pulse_psyche));

    if (wrapper.gen > 0) {
        take_over_record(*veskery, agent, ids);
    } else if (!recorded_by_its_start(*veskery, agent, ids)) {
        log_line(wrapper.self_id, "the start that ran this wrapper did not record it; this one ends");
        return kExitOk;
    }

    const platform::LaunchRequest poll = psyche_poll(own_exe, wrapper, psyche, period);
    std::optional<UnusableCopy> unusable;
    while (!stopped(agent, psyche)) {
        if (replaced(agent)) {
            log_line(wrapper.self_id, "the agent's record names another running wrapper; this one ends");
            return kExitOk;
        }
        keep_log_bounded(agent, wrapper.self_id);
        platform::LaunchRequest request = poll;
        const auto target = resolve_handoff_target(context.locations);
        if (target && unusable && UnusableCopy::of(*target) == *unusable)
            request.env_overrides.emplace_back(kUnusableTarget, platform::path_to_utf8(*target));
        const auto outcome = platform::run_inheriting(request);
        if (const auto* failure = std::get_if<platform::LaunchError>(&outcome)) {
            log_line(wrapper.self_id, fmt::format("cannot run the psyche poll: {}", shown(failure->message)));
            wait_before_retry(agent, psyche);
            continue;
        }
        const std::optional<int> code = std::get<std::optional<int>>(outcome);
        if (code == kExitOk) continue;  // a pulse or a delivered message: poll again
        if (code == kExitWrapperDefer) {
            if (const auto newer = resolve_handoff_target(context.locations)) {
                const HandOver handed = hand_over_to(*newer, wrapper, *veskery, agent, psyche, ids);
                if (handed.kind == HandOver::Kind::handed_over) return kExitOk;
                if (handed.kind == HandOver::Kind::stopped) continue;
                if (handed.kind == HandOver::Kind::not_now) {
                    log_line(wrapper.self_id, fmt::format("cannot hand over to {} now: {}; serving the psyche from "
                                                          "this copy and trying again",
                                                          shown(*newer), shown(handed.problem)));
                    wait_before_retry(agent, psyche);
                    continue;
                }
                // Said once: until another copy is installed, the polls serve
                // the psyche from here and no longer defer to this one.
                unusable = UnusableCopy::of(*newer);
                log_line(wrapper.self_id, fmt::format("cannot continue in {}: {}; serving the psyche from this copy "
                                                      "until another one is installed",
                                                      shown(*newer), shown(handed.problem)));
                continue;
            }
            log_line(wrapper.self_id, "the psyche poll deferred, but no newer copy is installed");
        } else {
            log_line(wrapper.self_id, fmt::format("the psyche poll ended with exit code {}", code.value_or(-1)));
        }
        wait_before_retry(agent, psyche);
    }
    log_line(wrapper.self_id, "stopped");
    return kExitOk;
}

}  // namespace tool
