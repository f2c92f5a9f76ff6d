// Before this run is handed to another copy of the tool: what that copy may
// lay in the data folder without telling the index of nested places.

#include <variant>

#include "cli/parse.hpp"
#include "tool/base/failure.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

void enter_places_before_hand_off(const CommandContext& context) {
    const auto parsed = cli::parse_cli_from(context.words);
    const auto* cli = std::get_if<cli::Cli>(&parsed);
    const auto* poll = cli && cli->command ? std::get_if<cli::commands::Poll>(&*cli->command) : nullptr;
    // Only a poll with a parent lays a nested perch anywhere a copy chooses;
    // a live agent's psyche perch has a place this build always looks at.
    if (!poll || !poll->parent || id_problem(poll->id) || id_problem(*poll->parent)) return;
    // A copy that keeps no index (an earlier one) would lay the perch where
    // this build's duplicate guard and sends do not look.
    try {
        enter_nested_place(create_veskery(require_data_root(context.locations)), *poll->parent, poll->id);
    } catch (const Failure& failure) {
        // The copy runs all the same; it says for itself what it cannot do.
        warn("{}; handing over all the same", failure.what());
    }
}

}  // namespace tool
