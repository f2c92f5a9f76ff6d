#pragma once

// The texts a command shows about itself: help, usage line and version, and
// the layout every error report shares.

#include <string>
#include <string_view>

#include "cli/argparse/command.hpp"
#include "cli/argparse/parse_error.hpp"

namespace cli::argparse {

// "vesk live start": the names along the path.
std::string command_display_name(const CommandPath& path);

// "vesk poll [OPTIONS] <ID> [MODE]", without the "Usage: " in front.
std::string usage_line(const CommandPath& path);

// About, usage, the shown subcommands in order, then arguments and options
// with their value names, help texts and defaults.
std::string render_help(const CommandPath& path);

// "vesk 1.11.17".
std::string render_version(const Command& command);

// How an argument is named in messages: "<SECONDS>", "--timeout <TIMEOUT>",
// "--once", "[MESSAGE]...".
std::string arg_display(const Arg& arg);

// The complete report for an error raised while matching `path`: the
// "error: " line, the usage line and the hint to try '--help'.
ParseError make_error(const CommandPath& path, ErrorKind kind, std::string_view text);

// An error raised outside the parser, reported against the root of a grammar
// so that it reads like the parser's own.
ParseError bind_error(const Command& root, ErrorKind kind, std::string_view text);

}  // namespace cli::argparse
