// The stand-in's own costs, each against a baseline measured in the same run
// so that one report gives the ratios:
//
// - `vesk list` in an empty home against starting a program that does
//   nothing, both through the same process layer: what the stand-in's own
//   work costs (reading the environment, looking for a hand-off target,
//   building the grammar, parsing, scanning an empty data root) on top of
//   starting a process at all;
// - one poll draining 2,000 pending messages against one draining 500:
//   delivering costs the same per message however many came before, so the
//   ratio is near 4;
// - the CPU an idle listener uses while 6,000 delivered messages sit in its
//   spool, against one with an empty spool;
// - under the psyche wrapper, which runs one `poll --once` per message:
//   50 new messages after 20,000 delivered against the same 50 after none
//   (the cost of a message does not grow with the perch's history; goal at
//   most 1.5), and draining 4,000 and 2,000 pending against 500 (near 8
//   and 4);
// - a message to a live agent's psyche (a send, then the `poll --once` the
//   wrapper runs) with 3,000 offline perches beside it, against the same
//   message with none: its cost does not grow with every id the data folder
//   ever saw (goal: at most 1.5).

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/fixture_texts.hpp"
#include "support/fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in_home.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"

using namespace test_support;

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

// The stand-in in `home`. The guard keeps an installed copy in the real
// environment out of the measurement.
ToolCommand stand_in(const fs::path& home) {
    return command_in_home(stand_in_path(), home).env("ZEL_TRAMPOLINE_GUARD", "1");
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
    const ToolCommand command = stand_in(empty_home().path()).arg("list");
    run_each_iteration(state, command.request());
}
BENCHMARK(BM_VeskListInEmptyHome)->UseRealTime()->Unit(benchmark::kMillisecond);

// Adds `count` messages to the inbox of "p", named after the ones before.
void add_messages(const fs::path& home, std::size_t first, std::size_t count) {
    const fs::path inbox = veskery_path(home) / "p" / "inbox";
    for (std::size_t i = first; i < first + count; ++i)
        write_file(inbox / fmt::format("{:06}@bench.msg", i), "a message body");
}

// A home with the registered perch "p" whose inbox holds `count` messages.
ScratchDir home_with_pending(std::size_t count) {
    ScratchDir home;
    make_dirs(home.path() / ".claude" / "plugins");
    make_dirs(veskery_path(home.path()) / "p" / "inbox");
    add_messages(home.path(), 0, count);
    return home;
}

// One poll of perch "p" in `home`, ending with its pulse once it has
// delivered all it found; the whole run must have gone well.
bool poll_to_pulse(benchmark::State& state, const fs::path& home, std::string_view pulse_seconds,
                   std::size_t expected_events) {
    const ToolCommand command = stand_in(home).args({"poll", "p", "--pulse-interval", pulse_seconds});
    auto outcome = platform::run_captured(command.request());
    const auto* result = std::get_if<platform::RunResult>(&outcome);
    std::size_t events = 0;
    for (auto at = result ? result->stdout_bytes.find("EVENT ") : std::string::npos; at != std::string::npos;
         at = result->stdout_bytes.find("EVENT ", at + 1))
        ++events;
    if (!result || result->exit_code != 0 || events != expected_events ||
        !contains(result->stdout_bytes, "PULSE_TRIGGER")) {
        state.SkipWithError(fmt::format("the poll went wrong: {} events of {}", events, expected_events).c_str());
        return false;
    }
    return true;
}

// Times `drain(home, count)` on a fresh home holding `range(0)` pending
// messages, laid outside the timing, once an iteration. Stops at the first
// drain that went wrong (it has said why).
template <typename Drain>
void time_draining(benchmark::State& state, Drain drain) {
    const auto count = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const ScratchDir home = home_with_pending(count);
        state.ResumeTiming();
        if (!drain(home.path(), count)) return;
    }
}

void BM_DrainPendingMessages(benchmark::State& state) {
    time_draining(state,
                  [&](const fs::path& home, std::size_t count) { return poll_to_pulse(state, home, "0", count); });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DrainPendingMessages)->Arg(500)->Arg(2000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

double children_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A listener with nothing to deliver waits out a 2 s pulse; what it spends
// in that time is what looking at its spool costs.
void BM_IdleListener(benchmark::State& state) {
    const auto delivered = static_cast<std::size_t>(state.range(0));
    const ScratchDir home = home_with_pending(delivered);
    if (!poll_to_pulse(state, home.path(), "0", delivered)) return;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpu_before = children_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        if (!poll_to_pulse(state, home.path(), "2", 0)) return;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += children_cpu_seconds() - cpu_before;
    }
    state.counters["cpu_percent"] = wall > 0 ? 100 * cpu / wall : 0;
}
BENCHMARK(BM_IdleListener)->Arg(0)->Arg(6000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// `count` runs of `poll --once` of perch "p" in `home`, as the psyche
// wrapper runs it for each message: each delivers one message and ends.
bool poll_once_each(benchmark::State& state, const fs::path& home, std::size_t count) {
    const ToolCommand command = stand_in(home).args({"poll", "p", "--once", "--pulse-interval", "600"});
    for (std::size_t i = 0; i < count; ++i) {
        auto outcome = platform::run_captured(command.request());
        const auto* result = std::get_if<platform::RunResult>(&outcome);
        if (!result || result->exit_code != 0 || !contains(result->stdout_bytes, "EVENT ")) {
            state.SkipWithError("a poll --once did not deliver a message");
            return false;
        }
    }
    return true;
}

constexpr std::size_t kNewMessages = 50;

// 50 new messages, one poll --once each, after `range(0)` were delivered by
// the same store (and retention) a long-lived perch goes through.
void BM_WrapperNewMessagesAfterHistory(benchmark::State& state) {
    const auto history = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const ScratchDir home = home_with_pending(history);
        if (!poll_to_pulse(state, home.path(), "0", history)) return;
        add_messages(home.path(), history, kNewMessages);
        state.ResumeTiming();
        if (!poll_once_each(state, home.path(), kNewMessages)) return;
    }
}
BENCHMARK(BM_WrapperNewMessagesAfterHistory)
    ->Arg(0)
    ->Arg(20000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// `range(0)` pending messages drained one poll --once at a time.
void BM_WrapperDrainPending(benchmark::State& state) {
    time_draining(state, [&](const fs::path& home, std::size_t count) { return poll_once_each(state, home, count); });
}
BENCHMARK(BM_WrapperDrainPending)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(4000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr std::size_t kPsycheMessages = 40;

// A home whose agent "a" has its psyche perch registered as the wrapper's
// poll registers it, beside `perches` offline perches of other ids.
ScratchDir home_with_psyche_beside(benchmark::State& state, std::size_t perches) {
    ScratchDir home;
    make_dirs(home.path() / ".claude" / "plugins");
    for (std::size_t i = 0; i < perches; ++i) {
        const std::string id = fmt::format("other{:05}", i);
        make_dirs(veskery_path(home.path()) / id / "inbox");
        write_file(veskery_path(home.path()) / id / "info.json", listener_record(id, 0));
    }
    const ToolCommand register_psyche =
        stand_in(home.path())
            .args({"poll", "a-psyche", "poll", "--psyche", "--once", "--parent", "a", "--pulse-interval", "0"});
    auto outcome = platform::run_captured(register_psyche.request());
    const auto* result = std::get_if<platform::RunResult>(&outcome);
    if (!result || result->exit_code != 0) state.SkipWithError("the psyche perch could not be registered");
    write_file(home.path() / "body.txt", "a message for the psyche");
    return home;
}

// One message to the psyche: `send a-psyche`, then the poll the wrapper runs.
bool send_and_poll_psyche(benchmark::State& state, const fs::path& home) {
    const ToolCommand send = stand_in(home).input_file(home / "body.txt").args({"send", "a-psyche"});
    const ToolCommand poll = stand_in(home).args(
        {"poll", "a-psyche", "poll", "--psyche", "--once", "--parent", "a", "--pulse-interval", "600"});
    for (const ToolCommand* command : {&send, &poll}) {
        auto outcome = platform::run_captured(command->request());
        const auto* result = std::get_if<platform::RunResult>(&outcome);
        if (!result || result->exit_code != 0) {
            state.SkipWithError("a send or poll of the psyche went wrong");
            return false;
        }
    }
    return true;
}

void BM_PsycheMessageBesidePerches(benchmark::State& state) {
    const ScratchDir home = home_with_psyche_beside(state, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        for (std::size_t i = 0; i < kPsycheMessages; ++i)
            if (!send_and_poll_psyche(state, home.path())) return;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPsycheMessages));
}
BENCHMARK(BM_PsycheMessageBesidePerches)
    ->Arg(0)
    ->Arg(3000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SpawnNoopProgram(benchmark::State& state) {
    platform::LaunchRequest request;
    request.program = VESK_TEST_CHILD;
    request.args = {"noop"};
    run_each_iteration(state, request);
}
BENCHMARK(BM_SpawnNoopProgram)->UseRealTime()->Unit(benchmark::kMillisecond);

// The console report, remembering each benchmark's time and counters for
// the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // One run, or the mean of repetitions when those are asked for.
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean") continue;
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            real_time_[name] = run.GetAdjustedRealTime();
            if (const auto cpu = run.counters.find("cpu_percent"); cpu != run.counters.end())
                cpu_percent_[name] = cpu->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const {
        print_ratio("vesk list / no-op spawn", kListBenchmark, kNoopBenchmark, "goal: under 1.5x");
        print_ratio("draining 2000 pending messages / draining 500", "BM_DrainPendingMessages/2000",
                    "BM_DrainPendingMessages/500", "linear: near 4x");
        print_ratio("under the wrapper, 50 new messages after 20000 delivered / after none",
                    "BM_WrapperNewMessagesAfterHistory/20000", "BM_WrapperNewMessagesAfterHistory/0",
                    "goal: at most 1.5x");
        print_ratio("under the wrapper, draining 2000 pending / draining 500", "BM_WrapperDrainPending/2000",
                    "BM_WrapperDrainPending/500", "linear: near 4x");
        print_ratio("under the wrapper, draining 4000 pending / draining 500", "BM_WrapperDrainPending/4000",
                    "BM_WrapperDrainPending/500", "linear: near 8x");
        print_ratio("a message to a psyche beside 3000 offline perches / beside none",
                    "BM_PsycheMessageBesidePerches/3000", "BM_PsycheMessageBesidePerches/0", "goal: at most 1.5x");
        const auto idle = cpu_percent_.find("BM_IdleListener/0");
        const auto spool = cpu_percent_.find("BM_IdleListener/6000");
        if (idle != cpu_percent_.end() && spool != cpu_percent_.end())
            fmt::print("idle listener CPU: {:.2f} % of a core with 6000 delivered messages, {:.2f} % with none\n",
                       spool->second, idle->second);
    }

private:
    void print_ratio(std::string_view label, const std::string& numerator, const std::string& denominator,
                     std::string_view goal) const {
        const auto top = real_time_.find(numerator);
        const auto bottom = real_time_.find(denominator);
        if (top == real_time_.end() || bottom == real_time_.end() || bottom->second <= 0) return;
        fmt::print("{}: {:.2f}x ({})\n", label, top->second / bottom->second, goal);
    }

    std::map<std::string, double> real_time_;
    std::map<std::string, double> cpu_percent_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
