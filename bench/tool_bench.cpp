// `vesk list` in an empty home against starting a program that does nothing,
// both through the same process layer: the ratio is what the stand-in's own
// work costs (reading the environment, looking for a hand-off target,
// building the grammar, parsing, scanning an empty data root) on top of
// starting a process at all. Run together, so one report gives the ratio.

#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "support/tool_command.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kListBenchmark = "BM_VeskListInEmptyHome";
constexpr const char* kNoopBenchmark = "BM_SpawnNoopProgram";

// An empty home for the whole run, removed at exit.
const ScratchDir& empty_home() {
    static const ScratchDir home = [] {
        ScratchDir dir;
        make_dirs(dir.path() / ".claude" / "plugins");
        return dir;
    }();
    return home;
}

void run_each_iteration(benchmark::State& state, const platform::LaunchRequest& request) {
    for (auto _ : state) {
        auto outcome = platform::run_captured(request);
        const auto* result = std::get_if<platform::RunResult>(&outcome);
        if (!result || result->exit_code != 0) {
            state.SkipWithError("the program did not run to a clean end");
            return;
        }
        benchmark::DoNotOptimize(result->stderr_bytes.data());
    }
}

void BM_VeskListInEmptyHome(benchmark::State& state) {
    // The guard keeps an installed copy in the real environment out of it.
    const ToolCommand command =
        command_in_home(platform::path_from_utf8(VESK_STAND_IN), empty_home().path()).arg("list").env(
            "ZEL_TRAMPOLINE_GUARD", "1");
    run_each_iteration(state, command.request());
}
BENCHMARK(BM_VeskListInEmptyHome)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpawnNoopProgram(benchmark::State& state) {
    platform::LaunchRequest request;
    request.program = VESK_TEST_CHILD;
    request.args = {"noop"};
    run_each_iteration(state, request);
}
BENCHMARK(BM_SpawnNoopProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

// The console report, remembering each benchmark's time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // One run, or the mean of repetitions when those are asked for.
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                real_time_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio() const {
        const auto list = real_time_.find(kListBenchmark);
        const auto noop = real_time_.find(kNoopBenchmark);
        if (list == real_time_.end() || noop == real_time_.end() || noop->second <= 0) return;
        fmt::print("vesk list / no-op spawn: {:.2f}x (goal: under 1.5x)\n", list->second / noop->second);
    }

private:
    std::map<std::string, double> real_time_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
