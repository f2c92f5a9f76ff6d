// The hidden psyche-wrapper subcommand keeps accepting the vector that earlier
// releases write when they start the loop: parsed in-process with the tool's
// own grammar, no tool launched.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cases.hpp"
#include "cli/parse.hpp"
#include "cli/render.hpp"
#include "support/case_failure.hpp"

namespace {

// Without the trailing pulse-psyche gate, as releases up to v1.11.8 write it.
const std::vector<std::string> kLegacyWords = {"vesk", "_psyche-wrapper", "tolvar", "480", "30", "tolvar-session"};
const std::vector<std::string> kCurrentWords = {"vesk", "_psyche-wrapper", "tolvar", "480",
                                                "30",   "tolvar-session",  "1"};

cli::Cli parse_or_fail(const std::vector<std::string>& words, const char* requirement) {
    auto parsed = cli::parse_cli_from(words);
    if (const auto* error = std::get_if<cli::ParseError>(&parsed)) fail("{}; the parse failed with: {}", requirement, error->message);
    return std::get<cli::Cli>(std::move(parsed));
}

cli::commands::PsycheWrapper psyche_wrapper_of(const cli::Cli& parsed) {
    if (parsed.command)
        if (const auto* wrapper = std::get_if<cli::commands::PsycheWrapper>(&*parsed.command)) return *wrapper;
    fail("expected Commands::PsycheWrapper, got {}", parsed.command);
}

}  // namespace

void psyche_wrapper_5arg_argv_backward_compat() {
    {
        const cli::Cli parsed = parse_or_fail(
            kLegacyWords, "the legacy five-argument _psyche-wrapper vector must still parse against the current tool");
        const cli::commands::PsycheWrapper wrapper = psyche_wrapper_of(parsed);
        ASSERT_EQ(wrapper.self_id, "tolvar");
        ASSERT_EQ(wrapper.period, 480u);
        ASSERT_EQ(wrapper.gen, 30u);
        ASSERT_EQ(wrapper.session_name, "tolvar-session");
        ASSERT_EQ(wrapper.pulse_psyche, "0") << "5-arg argv must default pulse_psyche to \"0\" (legacy v1.11.8 behaviour)";
    }
    {
        const cli::Cli parsed = parse_or_fail(
            kCurrentWords, "the six-argument _psyche-wrapper vector must continue to parse the same way");
        const cli::commands::PsycheWrapper wrapper = psyche_wrapper_of(parsed);
        ASSERT_EQ(wrapper.self_id, "tolvar");
        ASSERT_EQ(wrapper.period, 480u);
        ASSERT_EQ(wrapper.gen, 30u);
        ASSERT_EQ(wrapper.session_name, "tolvar-session");
        ASSERT_EQ(wrapper.pulse_psyche, "1") << "explicit 6-arg pulse_psyche=\"1\" must survive parse unchanged";
    }
}
