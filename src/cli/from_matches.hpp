#pragma once

// Turning the parser's matches into the parsed command record. Each call takes
// the values out of the matches it is given, so one set of matches yields one
// record. Errors come back as values with the bare message; `parse_cli_from`
// binds them to the grammar so they read like the parser's own.

#include <string_view>
#include <variant>

#include "cli/argparse/matches.hpp"
#include "cli/parse.hpp"
#include "cli/record.hpp"

namespace cli {

// True exactly for the 31 top-level subcommand names; aliases, nested names and
// the built-in "help" are not among them. Case-sensitive.
bool is_command_name(std::string_view name);

// An empty `command` when the matches name no top-level subcommand; that is
// not an error.
std::variant<Cli, ParseError> cli_from_matches(argparse::ArgMatches& matches);

// `matches` must carry a chosen top-level subcommand.
std::variant<Commands, ParseError> commands_from_matches(argparse::ArgMatches& matches);

// `matches` are those of "live" and must carry a chosen nested subcommand.
std::variant<LiveCommands, ParseError> live_commands_from_matches(argparse::ArgMatches& matches);

}  // namespace cli
