#pragma once

// The complete command-line grammar of `vesk`: the root, its 31 subcommands
// and the 15 under `live`, with every argument, about and help text.

#include <string_view>

#include "cli/argparse/command.hpp"

namespace cli {

// The whole grammar, built afresh on every call; it holds no state.
argparse::Command cli_command();

// `command` with the 31 top-level subcommands appended in registry order.
argparse::Command add_commands(argparse::Command command);

// `live` with its 15 subcommands appended in registry order.
argparse::Command add_live_commands(argparse::Command live);

// True exactly for the 31 top-level subcommand names; aliases, nested names and
// the built-in "help" are not among them. Case-sensitive.
bool is_command_name(std::string_view name);

}  // namespace cli
