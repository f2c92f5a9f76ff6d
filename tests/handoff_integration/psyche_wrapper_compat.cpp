// The hidden psyche-wrapper subcommand keeps accepting the vector that earlier
// releases write when they start the loop: parsed in-process with the tool's
// own grammar, no tool launched.
#include <string>
#include <variant>
#include <vector>

#include "cases.hpp"
#include "cli/parse.hpp"
#include "cli/render.hpp"
#include "support/case_failure.hpp"

using namespace test_support;

namespace {

// The vector without the trailing pulse-psyche gate, as releases up to
// v1.11.8 write it, and the current one with it.
const struct {
    std::vector<std::string> words;
    const char* requirement;
    const char* pulse_psyche;
    const char* pulse_psyche_rule;
} kVectors[] = {
    {{"vesk", "_psyche-wrapper", "tolvar", "480", "30", "tolvar-session"},
     "the legacy five-argument _psyche-wrapper vector must still parse against the current tool",
     "0",
     "5-arg argv must default pulse_psyche to \"0\" (legacy v1.11.8 behaviour)"},
    {{"vesk", "_psyche-wrapper", "tolvar", "480", "30", "tolvar-session", "1"},
     "the six-argument _psyche-wrapper vector must continue to parse the same way",
     "1",
     "explicit 6-arg pulse_psyche=\"1\" must survive parse unchanged"},
};

cli::Cli parse_or_fail(const std::vector<std::string>& words, const char* requirement) {
    auto parsed = cli::parse_cli_from(words);
    if (const auto* error = std::get_if<cli::ParseError>(&parsed))
        fail("{}; the parse failed with: {}", requirement, error->message);
    return std::get<cli::Cli>(std::move(parsed));
}

cli::commands::PsycheWrapper psyche_wrapper_of(const cli::Cli& parsed) {
    if (parsed.command)
        if (const auto* wrapper = std::get_if<cli::commands::PsycheWrapper>(&*parsed.command)) return *wrapper;
    fail("expected Commands::PsycheWrapper, got {}", parsed.command);
}

}  // namespace

void psyche_wrapper_5arg_argv_backward_compat() {
    for (const auto& vector : kVectors) {
        const cli::commands::PsycheWrapper wrapper = psyche_wrapper_of(parse_or_fail(vector.words, vector.requirement));
        check_eq(wrapper.self_id, "tolvar");
        check_eq(wrapper.period, 480u);
        check_eq(wrapper.gen, 30u);
        check_eq(wrapper.session_name, "tolvar-session");
        check_eq(wrapper.pulse_psyche, vector.pulse_psyche, "{}", vector.pulse_psyche_rule);
    }
}
