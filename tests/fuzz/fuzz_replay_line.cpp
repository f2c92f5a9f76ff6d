// A launch written as a line to paste into the shell: split back by a small
// reference reading of the shell's rules, the line must give the very
// environment overrides, program and arguments of the launch.
// The launch comes from the bytes as fuzz_launch.hpp reads them.

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_launch.hpp"
#include "platform/replay_command.hpp"

#ifdef _WIN32
#error "the reference splitter reads POSIX sh; PowerShell's rules need a splitter of their own"
#endif

namespace {

using Overrides = std::vector<std::pair<std::string, std::string>>;

struct ShellWord {
    std::string text;
    // Where the first quoted or escaped character is: an '=' before it may
    // make the word an assignment, one after it never does.
    std::size_t first_quoted = std::string::npos;
};

bool is_name(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// sh's reading of one simple command, for the forms a literal word can take:
// blanks between words, single quotes, and backslash outside quotes. Anything
// the shell would act on (expansions, operators, globs, a new command) is a
// broken property: the quoting must leave nothing for the shell to do.
std::vector<ShellWord> split_sh(std::string_view line) {
    std::vector<ShellWord> words;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            in_word = false;
            continue;
        }
        if (!in_word) words.emplace_back(), in_word = true;
        ShellWord& word = words.back();
        if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            fuzz::require(close != std::string_view::npos, "every single quote is closed", line);
            if (word.first_quoted == std::string::npos) word.first_quoted = word.text.size();
            word.text.append(line.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '\\') {
            fuzz::require(i + 1 < line.size() && line[i + 1] != '\n', "a backslash escapes a character", line);
            if (word.first_quoted == std::string::npos) word.first_quoted = word.text.size();
            word.text += line[++i];
        } else if (std::string_view("|&;<>()$`\"*?[~\n").find(c) != std::string_view::npos ||
                   (c == '#' && word.text.empty())) {
            fuzz::broken("no character is left for the shell to act on", line);
        } else {
            word.text += c;
        }
    }
    return words;
}

// The way to run a program through a shell whatever its name: exec "$0" "$@".
constexpr std::string_view kShExec = "exec \"$0\" \"$@\"";

// env(1)'s reading of its operands: "--" ends its options, and a first word
// starting with '-' would be one; then NAME=VALUE words set variables until
// the first word without '=', which is the program.
void apply_env_operands(std::vector<std::string>& words, Overrides& overrides, std::string_view line) {
    std::size_t at = 1;  // past "env"
    if (words.size() > 1 && words[1] == "--")
        ++at;
    else
        fuzz::require(words.size() < 2 || !words[1].starts_with('-'), "no operand of env reads as an option", line);
    for (; at < words.size(); ++at) {
        const std::string& word = words[at];
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) break;
        overrides.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
    // `bash -c 'exec "$0" "$@"' PROGRAM ARGS...` runs PROGRAM with ARGS.
    if (words.size() >= 4 && words[0] == "bash" && words[1] == "-c" && words[2] == kShExec)
        words.erase(words.begin(), words.begin() + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto launch = fuzz::launch_from(data, size);
    if (!launch || launch->program.empty()) return -1;  // no program has an empty name
    const platform::LaunchRequest& request = *launch;
    const std::string& program = request.program.native();

    const std::string line = platform::replay_command(request);
    // The launch's input: a pipe that ends at once, or its input file.
    std::string_view command_part = line;
    if (request.input_file.empty()) {
        constexpr std::string_view kEmptyPipe = ": | ";
        fuzz::require(line.starts_with(kEmptyPipe), "the line gives the program an empty pipe", line);
        command_part.remove_prefix(kEmptyPipe.size());
    } else {
        const auto redirect = line.rfind(" <");
        fuzz::require(redirect != std::string::npos, "the line gives the program its input file", line);
        const auto file = split_sh(std::string_view(line).substr(redirect + 2));
        fuzz::require(file.size() == 1 && file[0].text == request.input_file.native(),
                      "the line reads the launch's input file", line);
        command_part = std::string_view(line).substr(0, redirect);
    }
    const auto split = split_sh(command_part);

    // sh: leading NAME=VALUE words whose name is neither quoted nor escaped.
    Overrides overrides;
    std::size_t at = 0;
    for (; at < split.size(); ++at) {
        const ShellWord& word = split[at];
        const std::size_t equals = word.text.find('=');
        if (equals == std::string::npos || equals >= word.first_quoted || !is_name(word.text.substr(0, equals))) break;
        overrides.emplace_back(word.text.substr(0, equals), word.text.substr(equals + 1));
    }
    std::vector<std::string> command;
    for (; at < split.size(); ++at) command.push_back(split[at].text);
    // With overrides, a line without assignments can only be env(1)'s form.
    if (overrides.empty() && !request.env_overrides.empty() && !command.empty() && command[0] == "env")
        apply_env_operands(command, overrides, line);

    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), request.args.begin(), request.args.end());
    fuzz::require(overrides == request.env_overrides, "the line sets the launch's variables", line);
    fuzz::require(command == expected, "the line runs the launch's program with its arguments", line);
    return 0;
}
