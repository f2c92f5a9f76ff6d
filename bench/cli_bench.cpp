// The stand-in tool parses its command line at every start, with the grammar
// built afresh each time, so the whole of parse_cli_from is what a start pays.
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/grammar.hpp"
#include "cli/parse.hpp"

namespace {

// The older vector without the trailing gate: it also exercises the default.
const std::vector<std::string> kPsycheWrapperWords = {"vesk", "_psyche-wrapper", "tolvar", "480",
                                                      "30",   "tolvar-session"};

void BM_ParsePsycheWrapperVector(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = cli::parse_cli_from(kPsycheWrapperWords);
        if (!std::holds_alternative<cli::Cli>(parsed)) state.SkipWithError("the vector did not parse");
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParsePsycheWrapperVector);

// The part of the above that is building the grammar alone.
void BM_BuildGrammar(benchmark::State& state) {
    for (auto _ : state) {
        auto grammar = cli::cli_command();
        benchmark::DoNotOptimize(grammar);
    }
}
BENCHMARK(BM_BuildGrammar);

}  // namespace

BENCHMARK_MAIN();
