// stop: ends a perch's listener and empties its spool.

#include <fmt/format.h>

#include "tool/commands/commands.hpp"
#include "tool/exit_codes.hpp"
#include "tool/file_failure.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_record.hpp"
#include "tool/standard_output.hpp"

namespace tool {

namespace {

// The listener sees its ready file gone and its record marked stopped and
// ends by itself; no signal is sent, so a pid that now names some other
// process is never touched.
void stop_perch(const platform::Directory& veskery, const Perch& perch) {
    const auto lock = lock_perch(veskery, perch.id);
    need(perch.dir.remove_file(perch_file::kReady), "remove", perch.path_of(perch_file::kReady));
    mark_record_stopped(perch);
    clear_inbox(perch);
    print_line(fmt::format("STOPPED:{}", perch.id));
}

}  // namespace

int run_stop(const cli::commands::Stop& stop, const CommandContext& context) {
    if (!stop.id && !stop.all) throw CommandFailure("vesk: stop needs a perch id or --all", kExitUsage);
    if (stop.id) require_valid_id("perch id", *stop.id);
    const auto veskery = open_veskery(require_data_root(context.locations));
    if (stop.all) {
        if (!veskery) return kExitOk;
        // One perch that cannot be stopped keeps none of the others running.
        int exit_code = kExitOk;
        for (const auto& perch : find_perches(*veskery)) {
            try {
                stop_perch(*veskery, perch);
            } catch (const CommandFailure& failure) {
                fmt::print(stderr, "{}\n", failure.what());
                exit_code = kExitFailure;
            }
        }
        return exit_code;
    }
    auto perch = veskery ? find_perch(*veskery, *stop.id) : std::nullopt;
    if (!perch) throw CommandFailure(fmt::format("vesk: no perch {} to stop", *stop.id), kExitFailure);
    stop_perch(*veskery, *perch);
    return kExitOk;
}

}  // namespace tool
