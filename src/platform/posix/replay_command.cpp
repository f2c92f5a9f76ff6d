#include "platform/replay_command.hpp"

#include <string_view>

namespace platform {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters sh never treats specially in a word. '=' is left out: an
// unquoted word with '=' before the command is an assignment.
bool is_plain(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word)
        if (!is_ascii_alnum(c) && std::string_view("_@%+:,./-").find(c) == std::string_view::npos) return false;
    return true;
}

bool is_identifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!is_ascii_alnum(c) && c != '_') return false;
    return true;
}

// Inside single quotes every byte stands for itself except the quote, which
// closes the quotes, gets escaped, and opens them again.
std::string shell_word(std::string_view word) {
    if (is_plain(word)) return std::string(word);
    std::string text = "'";
    for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

}  // namespace

std::string replay_command(const LaunchRequest& request) {
    bool all_identifiers = true;
    for (const auto& [name, value] : request.env_overrides) all_identifiers = all_identifiers && is_identifier(name);
    const auto removals = replayed_removals(request);
    // Some override has a name sh cannot assign, so env sets them all.
    const bool names_need_env = !all_identifiers && !request.env_overrides.empty();
    const bool through_env = !removals.empty() || names_need_env;
    const std::string& program = request.program.native();
    std::string line;
    // `NAME=value cmd` needs a name sh accepts; env(1) takes any other, and
    // is the one that can unset a variable for the command alone. Its "--"
    // keeps a name starting with '-' from reading as one of its options (an
    // identifier never does).
    if (through_env) line = "env ";
    for (const auto& name : removals) line += "-u " + shell_word(name) + ' ';
    if (names_need_env) line += "-- ";
    for (const auto& [name, value] : request.env_overrides) {
        line += all_identifiers ? name + "=" + shell_word(value) : shell_word(name + "=" + value);
        line += ' ';
    }
    // env takes every word holding '=' for a variable, so a program whose
    // path holds one is started by a shell's exec, which runs its operand as
    // is. bash, not sh: dash drops the variables whose names it cannot hold,
    // the very ones env was needed for.
    if (through_env && program.find('=') != std::string::npos) line += "bash -c 'exec \"$0\" \"$@\"' ";
    line += shell_word(program);
    for (const auto& argument : request.args) line += ' ' + shell_word(argument);
    // What a captured run reads: its input file, or a pipe that ends at once.
    // The null device is not the same (a program can tell the two apart).
    if (!request.input_file.empty()) return line + " <" + shell_word(request.input_file.native());
    return ": | " + line;
}

}  // namespace platform
