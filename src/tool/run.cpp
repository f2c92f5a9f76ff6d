#include "tool/run.hpp"

#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "cli/parse.hpp"
#include "tool/command_context.hpp"
#include "tool/commands/commands.hpp"
#include "tool/exit_codes.hpp"
#include "tool/handoff/handoff_target.hpp"
#include "tool/handoff/trampoline.hpp"

namespace tool {

namespace {

int report_parse_outcome(const cli::ParseError& outcome) {
    if (cli::is_display_request(outcome)) {
        fmt::print("{}", outcome.message);
        return kExitOk;
    }
    fmt::print(stderr, "{}", outcome.message);
    return kExitUsage;
}

}  // namespace

int run_tool(std::vector<std::string> words) {
    if (words.empty()) words.emplace_back("vesk");
    CommandContext context{std::move(words), locations_from_environment(), std::nullopt};
    context.handoff_target = resolve_handoff_target(context.locations);
    trampoline_to_newer_copy(context.words, context.handoff_target);

    auto parsed = cli::parse_cli_from(context.words);
    if (const auto* outcome = std::get_if<cli::ParseError>(&parsed)) return report_parse_outcome(*outcome);
    const auto& command = std::get<cli::Cli>(parsed).command;
    if (!command) {
        // The grammar asks for a subcommand whenever words are given; show
        // the help the way a bare "vesk" does.
        const auto help = cli::parse_cli_from({context.words.front()});
        if (const auto* text = std::get_if<cli::ParseError>(&help)) fmt::print(stderr, "{}", text->message);
        return kExitUsage;
    }

    try {
        return dispatch(*command, context);
    } catch (const CommandFailure& failure) {
        fmt::print(stderr, "{}\n", failure.what());
        return failure.exit_code();
    } catch (const std::filesystem::filesystem_error& error) {
        fmt::print(stderr, "vesk: {}\n", error.what());
        return kExitFailure;
    } catch (const std::exception& error) {
        fmt::print(stderr, "vesk: {}\n", error.what());
        return kExitFailure;
    }
}

}  // namespace tool
