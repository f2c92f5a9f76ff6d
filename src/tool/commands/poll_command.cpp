// poll: the hand-off decision, the duplicate-listener guard, registering the
// perch, then listening on it.

#include <limits>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "platform/termination_request.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/commands/environment_settings.hpp"
#include "tool/commands/failure_exit_code.hpp"
#include "tool/perch/backlog.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/hand_off_record.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/listener.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/message_placement.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_record.hpp"
#include "tool/perch/perch_scan.hpp"
#include "tool/routing/poll_handoff.hpp"

namespace tool {

namespace {

constexpr std::size_t kOnceInHand = 16;

// The exit code that tells the starter of a deferring poll what it found.
int exit_code_for(Deferral deferral) {
    switch (deferral) {
        case Deferral::bubble_to_chain_root: return kExitBubble;
        case Deferral::defer_to_wrapper: return kExitWrapperDefer;
    }
    return kExitFailure;
}

// A chain root ends as the copy it relayed to ended; a relay that gave up is
// a command that could not be done.
int exit_code_for(const RelayOutcome& relayed) {
    switch (relayed.kind) {
        case RelayOutcome::Kind::copy_ended: return relayed.exit_code;
        case RelayOutcome::Kind::given_up: return exit_code_for(Failure::Kind::not_done);
        case RelayOutcome::Kind::serve_here: break;  // never asked: the poll serves the perch itself
    }
    return exit_code_for(Failure::Kind::not_done);
}

// The extra key of a record a chain root wrote for the time it relays: its
// child takes the perch over as planned, with nothing to say about it.
constexpr std::string_view kRelayingKey = "relaying";

// A perch with this id, wherever its folder lies, whose record names a live
// process other than this one is held by another listener; two listeners
// would deliver every message twice. A hand-off child is started to take
// over from the copy that held it.
std::optional<int> refuse_duplicate(const platform::Directory& veskery, const PerchLock& lock) {
    const std::string& id = lock.id();
    for (const auto& held : perches_held_by_others(veskery, lock)) {
        if (flag_is_on(kHandoffChild)) {
            if (!held.record.extra_json(kRelayingKey))
                warn("hand-off child takes perch {} over from pid {}", id, held.record.pid);
            continue;
        }
        report_duplicate(id, held.record.pid);
        return kExitFailure;
    }
    return std::nullopt;
}

// The psyche wrapper that started this poll, as it named itself; only a
// psyche poll records one.
std::optional<WrapperMark> starting_wrapper(const cli::commands::Poll& poll) {
    if (!poll.psyche) return std::nullopt;
    const auto& text = take_wrapper_mark();
    return text ? WrapperMark::from_text(*text) : std::nullopt;
}

// A live agent's psyche id belongs to that agent, in its nested place: a
// perch of that id anywhere else would catch the psyche's messages whenever
// the wrapper is between two polls, or the agent is stopped; and while the
// agent runs, only its wrapper's polls serve the nested place.
std::optional<int> refuse_agents_psyche_id(const platform::Directory& veskery, const cli::commands::Poll& poll) {
    const auto agent = agent_owning_psyche_id(veskery, poll.id);
    if (!agent) return std::nullopt;
    if (poll.parent != *agent) {
        warn("perch {} belongs to live agent {}: it is polled at {}/nested/{} by the agent's psyche wrapper; start "
             "the agent with live start {}",
             poll.id, *agent, *agent, poll.id, *agent);
        return kExitFailure;
    }
    if (served_by_another_wrapper(veskery, live_agent_ids(*agent), starting_wrapper(poll))) {
        warn("perch {} is served by the psyche wrapper of live agent {}, which runs; stop the agent with live stop "
             "{} to poll it yourself",
             poll.id, *agent, *agent);
        return kExitFailure;
    }
    return std::nullopt;
}

std::string session_for(const cli::commands::Poll& poll) {
    if (poll.session_id) {
        require_valid_session_id("--session-id", *poll.session_id);
        return *poll.session_id;
    }
    if (auto session = inherited_session_id()) return *session;
    return random_session_id();
}

Perch perch_for(const platform::Directory& veskery, const cli::commands::Poll& poll) {
    return poll.parent ? make_nested_perch(veskery, *poll.parent, poll.id) : make_flat_perch(veskery, poll.id);
}

// The record of a perch this process holds, keeping what an earlier record
// had beyond the standard keys.
PerchRecord listener_record(const cli::commands::Poll& poll, const std::string& session, const RecordLoad& previous) {
    PerchRecord record = started_perch_record({.id = poll.id,
                                               .mode = poll.mode,
                                               .state = poll.psyche ? perch_state::kPsyche : perch_state::kListener,
                                               .session = session,
                                               .holder = platform::current_pid(),
                                               .previous = &previous});
    if (const auto wrapper = starting_wrapper(poll))
        record.set_extra_json(kStartingWrapperKey, wrapper->json_text());
    else
        record.erase_extra(kStartingWrapperKey);
    record.erase_extra(kRelayingKey);
    return record;
}

// A chain root about to relay: refuses an id another listener holds, else
// makes the perch's record name this process before the lock is let go, so
// a second root started at the same moment is refused rather than both
// relaying. The relayed child, a hand-off child, takes the perch over from
// its root when it registers.
std::optional<int> hold_for_relay(const platform::Directory& veskery, const cli::commands::Poll& poll,
                                  const std::string& session) {
    const auto lock = lock_perch(veskery, poll.id);
    if (auto refused = refuse_duplicate(veskery, lock)) return refused;
    if (auto refused = refuse_agents_psyche_id(veskery, poll)) return refused;
    const Perch perch = perch_for(veskery, poll);
    PerchRecord record = listener_record(poll, session, load_perch_record_or_fail(perch));
    record.set_extra_json(kRelayingKey, "true");
    save_perch_record(perch, record);
    // An earlier copy the relay may reach knows no delivery marks.
    write_hand_off_record(perch);
    return std::nullopt;
}

// The relay is over: a record that still names this root (no copy took the
// perch over, or every copy deferred) is marked stopped, so nobody takes the
// root for a listener.
void release_after_relay(const platform::Directory& veskery, const cli::commands::Poll& poll) {
    const auto lock = lock_perch(veskery, poll.id);
    const auto perch = poll.parent ? open_nested_perch(veskery, *poll.parent, poll.id)
                                   : open_flat_perch(veskery, poll.id);
    if (!perch) return;
    const RecordLoad load = load_perch_record(*perch);
    if (load.status != RecordLoad::Status::valid || load.record.pid != platform::current_pid()) return;
    PerchRecord record = load.record;
    record.erase_extra(kRelayingKey);
    record.state = perch_state::kStopped;
    save_perch_record(*perch, record);
}

struct Claim {
    std::optional<int> refused;  // the exit code when the poll ends unregistered (the perch is held, ...)
    std::optional<Perch> perch;  // when not refused
    std::optional<platform::Directory> inbox;
    std::optional<DeliveryMarks> delivered;
    std::vector<std::string> first_pending;  // oldest first, as found under the lock
};

// Under the id's lock, so two polls never both find it free: refuses an id
// another listener holds, else registers the perch.
Claim claim_perch(const platform::Directory& veskery, const cli::commands::Poll& poll, const std::string& session,
                  std::size_t keep_delivered) {
    const auto lock = lock_perch(veskery, poll.id);
    Claim claim;
    claim.refused = refuse_duplicate(veskery, lock);
    if (claim.refused) return claim;
    claim.refused = refuse_agents_psyche_id(veskery, poll);
    if (claim.refused) return claim;
    // A stop that came as the wrapper started this poll: registering would
    // lay the psyche's ready file again and serve on until the pulse.
    if (starting_wrapper(poll) && poll.parent && agent_stopped(veskery, *poll.parent)) {
        warn("live agent {} was stopped; its psyche poll ends unregistered", *poll.parent);
        claim.refused = kExitOk;
        return claim;
    }

    Perch perch = perch_for(veskery, poll);
    const RecordLoad previous = load_perch_record_or_fail(perch);
    if (previous.status == RecordLoad::Status::malformed) warn("{}; registering the perch afresh", previous.problem);
    auto inbox = open_inbox(perch, /*create=*/true);
    // What a sender said SENT for and could not make pending is pending now.
    place_sent_messages(perch, lock);
    if (poll.setup) clear_inbox(perch, lock);
    // Laid before the record says the perch is held, so whoever waits for
    // that (a `live start`) finds the perch complete.
    lay_delivery_marks(perch);
    need(perch.dir.create_file(perch_file::kReady), "create", perch.path_of(perch_file::kReady));
    save_perch_record(perch, listener_record(poll, session, previous));
    // Read only now that the record names this process: a listener that held
    // the perch checks the record before each delivery, so from here on it
    // delivers at most the message it had in hand, and that one is either
    // marked already or goes out from both.
    DeliveryMarks delivered = DeliveryMarks::open(perch, *inbox);
    if (delivered.apply_retention(*inbox, keep_delivered) > 0) forget_backlog(perch, lock);
    // A `poll --once` delivers one: a few in hand cover messages it cannot read.
    claim.first_pending = pending_messages(perch, lock, *inbox, delivered.names(),
                                           poll.once ? kOnceInHand : std::numeric_limits<std::size_t>::max());
    claim.perch = std::move(perch);
    claim.inbox = std::move(inbox);
    claim.delivered = std::move(delivered);
    return claim;
}

}  // namespace

int run_poll(const cli::commands::Poll& poll, const CommandContext& context) {
    require_valid_id("perch id", poll.id);
    if (poll.parent) require_valid_id("parent perch id", *poll.parent);
    const std::string session = session_for(poll);

    const auto& target = context.handoff_target;
    if (target)
        if (const auto deferral = defer_to_starter(poll.id, *target)) return exit_code_for(*deferral);

    const auto veskery = create_veskery(require_data_root(context.locations));
    if (target) {
        // The chain root checks the guard too, before relaying: its child
        // takes the perch over unasked, so this is the last point where a
        // second listener can be refused.
        if (auto refused = hold_for_relay(veskery, poll, session)) return *refused;
        const RelayOutcome relayed = relay_poll(poll.id, context.words, context.locations, *target);
        if (relayed.kind != RelayOutcome::Kind::serve_here) {
            release_after_relay(veskery, poll);
            // Ended by a signal, the copy ends its root the same way: whoever
            // started the root sees what became of the poll it asked for.
            if (relayed.signal) {
                (void)flush_standard_output();
                platform::end_as_ended_by_signal(*relayed.signal);
            }
            return exit_code_for(relayed);
        }
    }
    const std::size_t keep = keep_delivered_setting();
    Claim claim = claim_perch(veskery, poll, session, keep);
    if (claim.refused) return *claim.refused;
    // From here a request to end lets the message in hand go out and be
    // marked first: a stop never tears a delivery. Before, while the claim
    // may wait for the lock, a request ends the poll at once; each step of
    // the claim is atomic.
    platform::note_termination_requests();
    listen_on_perch(veskery, *claim.perch, *claim.inbox, *claim.delivered,
                    ListenOptions{poll.once, poll.pulse_interval, keep, !flag_is_on(kUnderWrapper)},
                    std::move(claim.first_pending));
    return kExitOk;
}

}  // namespace tool
