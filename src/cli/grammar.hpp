#pragma once

// The complete command-line grammar of `vesk`: the root, its 31 subcommands
// and the 15 under `live`, with every argument, about and help text.

#include "cli/argparse/command.hpp"

namespace cli {

// The whole grammar, built afresh on every call; it holds no state.
argparse::Command cli_command();

}  // namespace cli
