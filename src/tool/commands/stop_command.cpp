// stop: ends a perch's listener and empties its spool.

#include <fmt/format.h>

#include "tool/commands/commands.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// The listener sees its ready file gone and its record marked stopped and
// ends by itself; no signal is sent, so a pid that now names some other
// process is never touched.
void stop_perch(const Perch& perch) {
    std::error_code ignored;
    fs::remove(perch.ready(), ignored);
    mark_record_stopped(perch.info());
    clear_inbox(perch);
    fmt::print("STOPPED:{}\n", perch.id);
}

}  // namespace

int run_stop(const cli::commands::Stop& stop, const CommandContext& context) {
    if (!stop.id && !stop.all) throw CommandFailure("vesk: stop needs a perch id or --all", kExitUsage);
    if (stop.id) require_valid_id("perch id", *stop.id);
    const fs::path veskery = require_veskery(context.locations);
    if (stop.all) {
        for (const auto& perch : find_perches(veskery)) stop_perch(perch);
        return kExitOk;
    }
    const auto perch = find_perch(veskery, *stop.id);
    if (!perch) throw CommandFailure(fmt::format("vesk: no perch {} to stop", *stop.id), kExitFailure);
    stop_perch(*perch);
    return kExitOk;
}

}  // namespace tool
