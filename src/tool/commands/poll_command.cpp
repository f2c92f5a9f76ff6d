// poll: the hand-off decision, the duplicate-listener guard, registering the
// perch, then listening on it.

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "tool/commands/commands.hpp"
#include "tool/environment_flags.hpp"
#include "tool/exit_codes.hpp"
#include "tool/handoff/poll_handoff.hpp"
#include "tool/perch/atomic_file.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/listener.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// A perch whose record names a live process other than this one is held by
// another listener; two listeners would deliver every message twice. A
// hand-off child is started to take over from the copy that held it.
std::optional<int> refuse_duplicate(const Perch& perch, const RecordLoad& previous) {
    if (previous.status != RecordLoad::Status::Valid) return std::nullopt;
    const PerchRecord& record = previous.record;
    if (record.state == perch_state::kStopped || record.pid == 0 || record.pid == platform::current_pid() ||
        !platform::pid_alive(record.pid))
        return std::nullopt;
    if (flag_is_on(kHandoffChild)) {
        fmt::print(stderr, "vesk: hand-off child takes perch {} over from pid {}\n", perch.id, record.pid);
        return std::nullopt;
    }
    fmt::print(stderr, "DUPLICATE: perch {} is already held by pid {}\n", perch.id, record.pid);
    return kExitFailure;
}

std::string session_for(const cli::commands::Poll& poll) {
    if (poll.session_id) return *poll.session_id;
    if (auto session = platform::get_env(kSessionId); session && !session->empty()) return *session;
    return random_session_id();
}

void register_perch(const Perch& perch, const cli::commands::Poll& poll, const RecordLoad& previous) {
    fs::create_directories(perch.inbox());
    if (poll.setup) clear_inbox(perch);
    touch_file(perch.ready());
    PerchRecord record;
    if (previous.status == RecordLoad::Status::Valid) record.extra = previous.record.extra;
    record.vesk_id = poll.id;
    record.started = utc_timestamp_now();
    record.mode = poll.mode;
    record.pid = platform::current_pid();
    record.session_id = session_for(poll);
    record.state = poll.psyche ? perch_state::kPsyche : perch_state::kListener;
    save_perch_record(perch.info(), record);
}

}  // namespace

int run_poll(const cli::commands::Poll& poll, const CommandContext& context) {
    require_valid_id("perch id", poll.id);
    if (poll.parent) require_valid_id("parent perch id", *poll.parent);
    const fs::path veskery = require_veskery(context.locations);
    const Perch perch = poll.parent ? nested_perch(veskery, *poll.parent, poll.id) : flat_perch(veskery, poll.id);

    const auto& target = context.handoff_target;
    if (target)
        if (auto code = defer_to_starter(poll.id, *target)) return *code;

    const RecordLoad previous = load_perch_record(perch.info());
    if (previous.status == RecordLoad::Status::Malformed)
        fmt::print(stderr, "vesk: {}; registering the perch afresh\n", previous.problem);
    // The chain root checks the guard too, before relaying: its child takes
    // the perch over unasked, so this is the last point where a second
    // listener can be refused.
    if (auto refused = refuse_duplicate(perch, previous)) return *refused;

    if (target)
        if (auto code = relay_poll(poll.id, context.words, context.locations, *target)) return *code;

    register_perch(perch, poll, previous);
    return listen_on_perch(perch, ListenOptions{poll.once, poll.pulse_interval});
}

}  // namespace tool
