#pragma once

// Matching an argument vector against a declared command tree.

#include <string>
#include <variant>
#include <vector>

#include "cli/argparse/command.hpp"
#include "cli/argparse/matches.hpp"
#include "cli/argparse/parse_error.hpp"

namespace cli::argparse {

// `words[0]` is the program name and is not matched. The outcome is the
// matches of the root (with the chosen subcommand's inside), or an error value;
// help and version requests are error values of their own kinds. Never prints,
// never ends the process.
std::variant<ArgMatches, ParseError> match_words(const Command& root, const std::vector<std::string>& words);

}  // namespace cli::argparse
