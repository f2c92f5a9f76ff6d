#pragma once

// The outcome of a parse that did not produce matches: what kind of outcome
// and the complete text to show for it.

#include <string>
#include <string_view>

namespace cli::argparse {

enum class ErrorKind {
    missing_required_argument,
    argument_conflict,
    unexpected_argument,
    invalid_value,
    invalid_subcommand,
    missing_subcommand,
    display_help,
    display_version,
    // The command requires arguments and got none: the message is its help,
    // but the run is still a usage error.
    display_help_on_missing_argument_or_subcommand,
    // A value joined to a flag that takes none ("--once=yes", "-h=x").
    too_many_values,
};

// The enumerator's own name ("invalid_value"), as tests and reports name a
// kind; empty for a value that is no enumerator. Without a default, a kind
// added to the enumeration and not here is a compiler warning.
constexpr std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::missing_required_argument: return "missing_required_argument";
        case ErrorKind::argument_conflict: return "argument_conflict";
        case ErrorKind::unexpected_argument: return "unexpected_argument";
        case ErrorKind::invalid_value: return "invalid_value";
        case ErrorKind::invalid_subcommand: return "invalid_subcommand";
        case ErrorKind::missing_subcommand: return "missing_subcommand";
        case ErrorKind::display_help: return "display_help";
        case ErrorKind::display_version: return "display_version";
        case ErrorKind::display_help_on_missing_argument_or_subcommand:
            return "display_help_on_missing_argument_or_subcommand";
        case ErrorKind::too_many_values: return "too_many_values";
    }
    return {};
}

// For errors `message` is the whole report ("error: ..." line, usage line and
// a hint to try '--help'); for help and version requests it is the help or
// version text. Every message ends with a newline.
struct ParseError {
    ErrorKind kind;
    std::string message;
};

// True for help and version requests: those are printed on standard output and
// end the run successfully. Every other kind is a usage error.
inline bool is_display_request(const ParseError& error) {
    return error.kind == ErrorKind::display_help || error.kind == ErrorKind::display_version;
}

}  // namespace cli::argparse
