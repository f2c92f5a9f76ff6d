#include "tool/run.hpp"

#include <exception>
#include <filesystem>
#include <new>
#include <variant>

#include "cli/parse.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/command_context.hpp"
#include "tool/commands/commands.hpp"
#include "tool/commands/failure_exit_code.hpp"
#include "tool/routing/handoff_target.hpp"
#include "tool/routing/trampoline.hpp"

namespace tool {

namespace {

int report_parse_outcome(const cli::ParseError& outcome) {
    if (cli::is_display_request(outcome)) {
        fmt::print("{}", outcome.message);
        return kExitOk;
    }
    write_standard_error(outcome.message);
    return kExitUsage;
}

int run_words(std::vector<std::string> words) {
    CommandContext context{std::move(words), locations_from_environment(), std::nullopt};
    context.handoff_target = resolve_handoff_target(context.locations);
    if (trampoline_due(context.handoff_target)) enter_places_before_hand_off(context);
    trampoline_to_newer_copy(context.words, context.handoff_target);

    auto parsed = cli::parse_cli_from(context.words);
    if (const auto* outcome = std::get_if<cli::ParseError>(&parsed)) return report_parse_outcome(*outcome);
    const auto& command = std::get<cli::Cli>(parsed).command;
    if (!command) {
        // The grammar asks for a subcommand whenever words are given; show
        // the help the way a bare "vesk" does.
        const auto help = cli::parse_cli_from({context.words.front()});
        if (const auto* text = std::get_if<cli::ParseError>(&help)) write_standard_error(text->message);
        return kExitUsage;
    }
    return dispatch(*command, context);
}

// Output that never reached standard output fails the run, whatever the
// command thought of it; said once, when the command has not said it.
int with_output_checked(int exit_code) {
    const auto reason = flush_standard_output();
    if (!reason) return exit_code;
    if (!output_failure_said()) say_last_word("cannot write to standard output: " + *reason);
    return exit_code == kExitOk ? kExitFailure : exit_code;
}

}  // namespace

int run_tool(std::vector<std::string> words) {
    if (words.empty()) words.emplace_back("vesk");
    (void)take_wrapper_mark();
    // Everything, the hand-off check included, runs inside this boundary: no
    // file the tool finds and no failure ends it any other way than with one
    // line on standard error and an exit code.
    try {
        return with_output_checked(run_words(std::move(words)));
    } catch (const Failure& failure) {
        say_last_word(failure.what());
        return with_output_checked(exit_code_for(failure.kind()));
    } catch (const std::bad_alloc&) {
        say_last_word("out of memory");
    } catch (const std::exception& error) {
        say_last_word(shown(error.what()));
    } catch (...) {
        say_last_word("failed for a reason it cannot name");
    }
    return with_output_checked(kExitFailure);
}

}  // namespace tool
