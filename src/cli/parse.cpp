#include "cli/parse.hpp"

#include <utility>

#include "cli/argparse/help.hpp"
#include "cli/argparse/parser.hpp"
#include "cli/from_matches.hpp"
#include "cli/grammar.hpp"

namespace cli {

std::variant<Cli, ParseError> parse_cli_from(const std::vector<std::string>& words) {
    auto matched = argparse::match_words(cli_command(), words);
    if (auto* error = std::get_if<ParseError>(&matched)) return std::move(*error);

    auto cli = cli_from_matches(std::get<argparse::ArgMatches>(matched));
    if (auto* error = std::get_if<ParseError>(&cli))
        // Only when grammar and record disagree; give it the tool's usage like any parse error.
        return argparse::bind_error(cli_command(), error->kind, error->message);
    return std::get<Cli>(std::move(cli));
}

}  // namespace cli
