#pragma once

// The in-process parse of a `vesk` argument vector: the words go in, the parsed
// record or the parse error comes out. Nothing is printed and the process never
// ends here; the caller decides what to show and how to exit.

#include <string>
#include <variant>
#include <vector>

#include "cli/argparse/parse_error.hpp"
#include "cli/record.hpp"

namespace cli {

// The engine's error value is the parse's outcome as it stands.
using argparse::error_kind_name;
using argparse::ErrorKind;
using argparse::is_display_request;
using argparse::ParseError;

// `words[0]` is the program name ("vesk"); it is not matched against anything.
// Builds the grammar afresh on each call, so calls share nothing.
std::variant<Cli, ParseError> parse_cli_from(const std::vector<std::string>& words);

}  // namespace cli
