// The grammar's published texts, byte for byte: every help text it prints (the
// root, `live` and every subcommand, hidden ones included), the version, and
// one report of each error kind, each against its file in src/cli/grammar/help.
//
// A change to any of them fails here, naming the file and the first line that
// differs. When the change is meant, write the files anew and review them as
// text in the diff:
//
//     VESK_UPDATE_HELP_TEXTS=1 build/default/tests/unit/cli_test --gtest_filter='PublishedTexts.*'
//     git diff src/cli/grammar/help

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/grammar.hpp"
#include "cli/parse.hpp"

#ifndef VESK_HELP_TEXTS
#error "VESK_HELP_TEXTS must name src/cli/grammar/help (set by the build)"
#endif

namespace {

namespace fs = std::filesystem;
using cli::ErrorKind;

// One published text: the words after "vesk" that print it, the kind of
// outcome they give, and its file under the help folder.
struct Printed {
    std::vector<std::string> words;
    ErrorKind kind;
    std::string file;
};

// One report of each kind, from words that a user types.
struct KindExample {
    ErrorKind kind;
    std::vector<std::string> words;
};
const KindExample kKindExamples[] = {
    {ErrorKind::missing_required_argument, {"setup"}},
    {ErrorKind::argument_conflict, {"list", "--offline", "--all"}},
    {ErrorKind::unexpected_argument, {"live", "start", "a1", "--bogus"}},
    {ErrorKind::invalid_value, {"poll", "a1", "--timeout", "5s"}},
    {ErrorKind::invalid_subcommand, {"start", "a1"}},
    {ErrorKind::missing_subcommand, {"live", "--"}},
    {ErrorKind::display_help, {"--help"}},
    {ErrorKind::display_version, {"--version"}},
    {ErrorKind::display_help_on_missing_argument_or_subcommand, {}},
    {ErrorKind::too_many_values, {"poll", "a1", "--once=yes"}},
};

// The file of a command's help: the names along its path after "vesk",
// joined by '-' ("live-start.txt"); the root's is "vesk.txt".
std::string help_file(const std::vector<std::string>& names) {
    std::string file;
    for (const auto& name : names) file += (file.empty() ? "" : "-") + name;
    return (file.empty() ? std::string("vesk") : file) + ".txt";
}

// Every command below `command` (reached by `names`), itself first: its help
// asked for with --help and with the help subcommand, which print the same.
void add_helps(const cli::argparse::Command& command, const std::vector<std::string>& names,
               std::vector<Printed>& out) {
    std::vector<std::string> asked = names;
    asked.emplace_back("--help");
    out.push_back({asked, ErrorKind::display_help, help_file(names)});
    if (!names.empty()) {
        std::vector<std::string> through_help = names;
        through_help.insert(through_help.begin(), "help");
        out.push_back({through_help, ErrorKind::display_help, help_file(names)});
    }
    for (const auto& sub : command.subcommands()) {
        std::vector<std::string> below = names;
        below.push_back(sub.name());
        add_helps(sub, below, out);
    }
}

std::vector<Printed> published_texts() {
    std::vector<Printed> texts;
    add_helps(cli::cli_command(), {}, texts);
    for (const auto& example : kKindExamples) {
        const std::string_view name = cli::error_kind_name(example.kind);
        // The help printed for a bare "vesk" is the root's; the version is a file of its own.
        const std::string file = example.kind == ErrorKind::display_help ||
                                         example.kind == ErrorKind::display_help_on_missing_argument_or_subcommand
                                     ? "vesk.txt"
                                 : example.kind == ErrorKind::display_version ? "version.txt"
                                                                              : "errors/" + std::string(name) + ".txt";
        texts.push_back({example.words, example.kind, file});
    }
    return texts;
}

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

// "line 4:\n  expected: ...\n  printed:  ..." for the first line that differs.
std::string first_difference(const std::string& expected, const std::string& printed) {
    std::istringstream want(expected), got(printed);
    std::string want_line, got_line;
    for (int line = 1;; ++line) {
        const bool more_wanted = static_cast<bool>(std::getline(want, want_line));
        const bool more_got = static_cast<bool>(std::getline(got, got_line));
        if (!more_wanted && !more_got) break;
        if (more_wanted != more_got || want_line != got_line)
            return "line " + std::to_string(line) +
                   ":\n  expected: " + (more_wanted ? "\"" + want_line + "\"" : std::string("(the end)")) +
                   "\n  printed:  " + (more_got ? "\"" + got_line + "\"" : std::string("(the end)"));
    }
    return "only in how the last line ends (a final newline)";
}

std::string as_typed(const std::vector<std::string>& words) {
    std::string text = "vesk";
    for (const auto& word : words) text += " " + word;
    return text;
}

bool updating() {
    const char* update = std::getenv("VESK_UPDATE_HELP_TEXTS");
    return update && std::string_view(update) == "1";
}

TEST(PublishedTexts, EveryKindHasAnExample) {
    for (int value = 0; !cli::error_kind_name(static_cast<ErrorKind>(value)).empty(); ++value) {
        const auto kind = static_cast<ErrorKind>(value);
        EXPECT_TRUE(std::any_of(std::begin(kKindExamples), std::end(kKindExamples),
                                [&](const KindExample& example) { return example.kind == kind; }))
            << "no words in kKindExamples show a report of kind " << cli::error_kind_name(kind);
    }
}

TEST(PublishedTexts, AreWhatTheGrammarPrintsByteForByte) {
    const fs::path folder = fs::path(VESK_HELP_TEXTS);
    std::set<std::string> files;
    for (const Printed& text : published_texts()) {
        std::vector<std::string> words = {"vesk"};
        words.insert(words.end(), text.words.begin(), text.words.end());
        const auto parsed = cli::parse_cli_from(words);
        const auto* outcome = std::get_if<cli::ParseError>(&parsed);
        if (!outcome || outcome->kind != text.kind) {
            ADD_FAILURE() << as_typed(text.words) << " did not give " << cli::error_kind_name(text.kind);
            continue;
        }
        files.insert(text.file);
        const fs::path path = folder / text.file;
        const auto expected = read_bytes(path);
        if (expected == outcome->message) continue;
        if (updating()) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary | std::ios::trunc) << outcome->message;
            std::cout << "wrote " << path.string() << " (" << as_typed(text.words) << ")\n";
            continue;
        }
        if (!expected)
            ADD_FAILURE() << path.string() << " is missing: it holds what " << as_typed(text.words)
                          << " prints; write it with VESK_UPDATE_HELP_TEXTS=1";
        else
            ADD_FAILURE() << as_typed(text.words) << " no longer prints " << path.string() << ", at "
                          << first_difference(*expected, outcome->message)
                          << "\nA published text changed. If that is meant, write the files with "
                             "VESK_UPDATE_HELP_TEXTS=1 and review them in the diff.";
    }
    // A file that nothing prints is a text the grammar no longer publishes.
    std::vector<fs::path> unprinted;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && !files.contains(it->path().lexically_relative(folder).generic_string()))
            unprinted.push_back(it->path());
    for (const auto& path : unprinted) {
        if (updating()) {
            fs::remove(path);
            std::cout << "removed " << path.string() << ": nothing prints it\n";
        } else {
            ADD_FAILURE() << path.string() << " is printed by no command of the grammar";
        }
    }
}

}  // namespace
