/*
 * Builds the help, usage, version and error texts from the declared grammar, without touching
 * parsed values. Small helpers format one argument at a time; render_help gathers their output
 * into two-column rows and append_section lays each group out. The usage line is shared: help
 * shows it, and make_error puts it into every report. Functions that take a path describe its last
 * command and use the commands before it only for the name, so the path must not be empty.
 */
#include "cli/argparse/help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace cli::argparse {

namespace {

constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";

using Row = std::pair<std::string, std::string>;  // left column, right column

// Angle brackets mark a positional that must be given. The default case covers optional values and
// those with a default, since both may be left out.
std::string positional_display(const Arg& arg) {
    switch (arg.kind()) {
        case ArgKind::required_value: return "<" + arg.value_name() + ">";
        case ArgKind::word_list: return "[" + arg.value_name() + "]...";
        default: return "[" + arg.value_name() + "]";
    }
}

// Expects an option, not a positional: with no long name the short one is read unchecked. When
// both exist only the long form is shown.
std::string option_display(const Arg& arg) {
    std::string text = arg.long_name() ? "--" + *arg.long_name() : std::string("-") + *arg.short_name();
    if (arg.takes_value()) text += " <" + arg.value_name() + ">";
    return text;
}

std::string option_column(const Arg& arg) {
    std::string shorts = arg.short_name() ? std::string("-") + *arg.short_name() : std::string();
    if (!arg.long_name()) return shorts + (arg.takes_value() ? " <" + arg.value_name() + ">" : "");
    // The four spaces are as wide as "-x, ", so long names line up whether or not a short one
    // precedes them.
    return (shorts.empty() ? std::string("    ") : shorts + ", ") + option_display(arg);
}

std::string help_column(const Arg& arg) {
    std::string text = arg.help();
    if (arg.kind() == ArgKind::value_with_default && arg.default_value()) {
        if (!text.empty()) text += ' ';
        text += "[default: " + *arg.default_value() + "]";
    }
    return text;
}

// The widest left column sets the width, counted in bytes. With left texts of 4 and 10 bytes, the
// first row gets 10 - 4 + 2 = 8 spaces and the second gets 2. A row without a right text gets no
// padding, and a section without rows leaves out its title too.
void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    std::size_t width = 0;
    for (const Row& row : rows) width = std::max(width, row.first.size());
    out += '\n';
    out += title;
    out += ":\n";
    for (const Row& row : rows) {
        std::string line = "  " + row.first;
        if (!row.second.empty()) line += std::string(width - row.first.size() + 2, ' ') + row.second;
        out += line;
        out += '\n';
    }
}

}  // namespace

std::string command_display_name(const CommandPath& path) {
    std::string name;
    for (const Command* command : path) {
        if (!name.empty()) name += ' ';
        name += command->name();
    }
    return name;
}

std::string arg_display(const Arg& arg) { return arg.is_positional() ? positional_display(arg) : option_display(arg); }

std::string usage_line(const CommandPath& path) {
    const Command& command = *path.back();
    std::string usage = command_display_name(path);
    // Required options are spelled out one by one below, so [OPTIONS] appears only if some option
    // can be omitted. The built-in help and version flags do not count here.
    const bool has_optional_option = std::any_of(command.args().begin(), command.args().end(), [](const Arg& arg) {
        return !arg.is_positional() && arg.kind() != ArgKind::required_value;
    });
    if (has_optional_option) usage += " [OPTIONS]";
    for (const Arg& arg : command.args())
        if (!arg.is_positional() && arg.kind() == ArgKind::required_value) usage += " " + option_display(arg);
    for (const Arg* arg : command.positionals()) usage += " " + positional_display(*arg);
    if (!command.subcommands().empty()) usage += command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
    return usage;
}

std::string render_help(const CommandPath& path) {
    const Command& command = *path.back();
    std::string out;
    if (!command.about().empty()) out += command.about() + "\n\n";
    out += "Usage: " + usage_line(path) + "\n";

    std::vector<Row> commands;
    for (const Command& sub : command.subcommands())
        if (!sub.is_hidden()) commands.emplace_back(sub.name(), sub.about());
    // Depends on all subcommands, hidden ones included, so a command whose subcommands are all
    // hidden still lists "help".
    if (!command.subcommands().empty()) commands.emplace_back("help", kHelpSubcommandAbout);
    append_section(out, "Commands", commands);

    std::vector<Row> arguments;
    for (const Arg* arg : command.positionals()) arguments.emplace_back(positional_display(*arg), help_column(*arg));
    append_section(out, "Arguments", arguments);

    std::vector<Row> options;
    for (const Arg& arg : command.args())
        if (!arg.is_positional()) options.emplace_back(option_column(arg), help_column(arg));
    options.emplace_back("-h, --help", "Print help");
    if (command.version()) options.emplace_back("-V, --version", "Print version");
    append_section(out, "Options", options);
    return out;
}

std::string render_version(const Command& command) {
    return command.name() + " " + command.version().value_or("") + "\n";
}

ParseError make_error(const CommandPath& path, ErrorKind kind, std::string_view text) {
    std::string message = "error: ";
    message += text;
    message += "\n\nUsage: " + usage_line(path) + "\n\nFor more information, try '--help'.\n";
    return ParseError{kind, std::move(message)};
}

ParseError bind_error(const Command& root, ErrorKind kind, std::string_view text) {
    // The path holds the root alone, so the usage line shown is the root's even if the error
    // concerns a subcommand.
    return make_error(CommandPath{&root}, kind, text);
}

}  // namespace cli::argparse
