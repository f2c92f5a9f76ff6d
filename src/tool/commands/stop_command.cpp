// stop: ends a perch's listener and empties its spool.

#include <fmt/format.h>

#include "tool/base/exit_codes.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/live_agent.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

namespace {

// The listener sees its ready file gone and its record marked stopped and
// ends by itself; no signal is sent, so a pid that now names some other
// process is never touched. A running live agent's perches are refused: its
// wrapper starts a poll each period that would lay the psyche perch again,
// and `stop` waits for nothing, so only `live stop` (which waits for the
// wrapper and its poll to end) can say that nothing of the agent serves.
// The spool is emptied first: a message another process holds (a virus
// scanner that shares no deleting, for longer than the wait) fails the stop
// while the listener still runs and still has what is left, never a stopped
// perch with messages nobody will read.
void stop_perch(const platform::Directory& veskery, const Perch& perch) {
    const auto lock = lock_perch(veskery, perch.id);
    if (const auto agent = live_agent_serving(veskery, PerchPlace{perch.id, perch.parent}))
        throw Failure(fmt::format("not stopping perch {}: live agent {} runs on it; stop the agent with "
                                  "live stop {}",
                                  perch.id, *agent, *agent),
                      Failure::Kind::not_done);
    // Held first: a holder of the ready file or the record that shares no
    // deleting (a scanner, on Windows) fails the stop before anything was
    // changed, and none can come in between the steps that follow.
    auto held = need(perch.dir.hold_entries({std::string(perch_file::kReady), std::string(perch_file::kRecord)}),
                     "hold the ready file and the record of", perch.path());
    clear_inbox(perch, lock);
    need(perch.dir.remove_file(perch_file::kReady), "remove", perch.path_of(perch_file::kReady));
    // The record is replaced next, which a hold of this process's own would
    // keep out where the system has no POSIX renames.
    held.release();
    mark_record_stopped(perch);
    try {
        print_line(fmt::format("STOPPED:{}", perch.id));
    } catch (const Failure& failure) {
        throw Failure(fmt::format("{}; perch {} was stopped all the same", failure.what(), perch.id), failure.kind());
    }
}

// Stops every perch at `places`; one that cannot be stopped keeps none of
// the others running. Whether all were stopped.
bool stop_all_of(const platform::Directory& veskery, const std::vector<PerchPlace>& places) {
    bool all_stopped = true;
    for (const auto& place : places) {
        try {
            if (const auto perch = open_perch(veskery, place)) stop_perch(veskery, *perch);
        } catch (const Failure& failure) {
            warn(failure.what());
            all_stopped = false;
        }
    }
    return all_stopped;
}

// A stop by id that finds no such perch, whether or not there is a data folder.
Failure no_perch_to_stop(const std::string& id) {
    return Failure(fmt::format("no perch {} to stop", id), Failure::Kind::not_done);
}

}  // namespace

int run_stop(const cli::commands::Stop& stop, const CommandContext& context) {
    if (!stop.id && !stop.all) throw Failure("stop needs a perch id or --all", Failure::Kind::unusable_input);
    if (stop.id) require_valid_id("perch id", *stop.id);
    const auto veskery = open_veskery(require_data_root(context.locations));
    if (!veskery) {
        if (stop.all) return kExitOk;
        throw no_perch_to_stop(*stop.id);
    }
    // An id may have folders in more than one place (flat, and nested under
    // other perches): each is stopped.
    const PerchPlaces found = stop.all ? find_perches(*veskery) : find_perches_with_id(*veskery, *stop.id);
    if (!stop.all && found.places.empty() && found.complete) throw no_perch_to_stop(*stop.id);
    const bool all_stopped = stop_all_of(*veskery, found.places);
    if (!found.complete) warn("not every perch could be read; those were not stopped");
    return all_stopped && found.complete ? kExitOk : kExitFailure;
}

}  // namespace tool
