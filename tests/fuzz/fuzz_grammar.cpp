// The tool's command line: any argument vector goes through the parse the tool
// runs at start. A parsed record renders on one line; a refusal has a known
// kind and a whole message. A programming error (an abort) reached from input
// is a finding.

#include <string>
#include <variant>
#include <vector>

#include "cli/parse.hpp"
#include "cli/render.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"vesk"};
    for (auto& word : fuzz::split_words(fuzz::bytes_of(data, size))) words.push_back(std::move(word));

    const auto parsed = cli::parse_cli_from(words);
    if (const auto* cli = std::get_if<cli::Cli>(&parsed)) {
        const std::string line = cli::rendered(cli->command);
        fuzz::require(line.starts_with("Some(") || line == "None", "the record renders as Some(...) or None", line);
        fuzz::require(line.find('\n') == std::string::npos, "the rendering is one line", line);
        fuzz::require(fuzz::is_valid_utf8(line), "the rendering is UTF-8", line);
        return 0;
    }

    const auto& error = std::get<cli::ParseError>(parsed);
    const auto kind = static_cast<int>(error.kind);
    fuzz::require(kind >= 0 && kind <= static_cast<int>(cli::ErrorKind::too_many_values), "the error has a known kind",
                  std::to_string(kind));
    fuzz::require(error.message.size() > 1 && error.message.ends_with('\n'), "the message is a whole text",
                  error.message);
    if (!cli::is_display_request(error) &&
        error.kind != cli::ErrorKind::display_help_on_missing_argument_or_subcommand) {
        fuzz::require(error.message.starts_with("error: "), "a usage error says so first", error.message);
        fuzz::require(error.message.find("\nUsage: vesk") != std::string::npos, "a usage error shows the usage",
                      error.message);
    }
    return 0;
}
