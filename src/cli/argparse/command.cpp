/*
 * Searches a command's own arguments and subcommands in declaration order, so the first match wins
 * and null means none. The returned pointers refer into the command's vectors; adding to those
 * vectors later can leave them dangling.
 */
#include "cli/argparse/command.hpp"

#include <algorithm>

namespace cli::argparse {

const Arg* Command::find_long(std::string_view name) const {
    for (const Arg& arg : args_)
        if (arg.long_name() && *arg.long_name() == name) return &arg;
    return nullptr;
}

// An argument without a short name holds an empty optional, which equals no letter.
const Arg* Command::find_short(char letter) const {
    for (const Arg& arg : args_)
        if (arg.short_name() == letter) return &arg;
    return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
    for (const Command& sub : subcommands_) {
        if (sub.name() == name) return &sub;
        if (std::find(sub.aliases().begin(), sub.aliases().end(), name) != sub.aliases().end()) return &sub;
    }
    return nullptr;
}

std::vector<const Arg*> Command::positionals() const {
    std::vector<const Arg*> result;
    for (const Arg& arg : args_)
        if (arg.is_positional()) result.push_back(&arg);
    return result;
}

}  // namespace cli::argparse
