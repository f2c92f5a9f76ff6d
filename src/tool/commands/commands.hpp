#pragma once

// Room commands/ (one file per subcommand); what it may include: include-rules.txt.

// The subcommands this build carries out, one file each. Each returns the exit
// code, or throws a Failure that run.cpp maps to one.

#include "cli/record.hpp"
#include "tool/commands/command_context.hpp"

namespace tool {

int run_list(const cli::commands::List& list, const CommandContext& context);
int run_whoami(const CommandContext& context);
int run_poll(const cli::commands::Poll& poll, const CommandContext& context);
int run_send(const cli::commands::Send& send, const CommandContext& context);
int run_stop(const cli::commands::Stop& stop, const CommandContext& context);
int run_live_start(const cli::live::Start& start, const CommandContext& context);
int run_live_stop(const cli::live::Stop& stop, const CommandContext& context);
int run_psyche_wrapper(const cli::commands::PsycheWrapper& wrapper, const CommandContext& context);

// Before the run is handed to another copy (the trampoline): enters in the
// data folder's index the nested place a `poll ID --parent P` will lay, so
// that a copy that keeps no index lays no perch this build cannot find.
void enter_places_before_hand_off(const CommandContext& context);

// Runs the parsed subcommand; every subcommand without a run_ function above
// says that this build does not provide it.
int dispatch(const cli::Commands& command, const CommandContext& context);

}  // namespace tool
