// What the store's flushes cost: a send, and a delivery by a listener
// draining its inbox, of the stand-in built here against a build of the
// tool from before it flushed (--baseline=PATH; bench/flush-cost builds one),
// each on ext4 in an image file mounted through a loop device (as a user's
// disk is, the flushes reaching the image file's own disk) and on tmpfs
// (where a flush costs nothing: what is left is the rest of the work).
//
// Needs root, a loop device and mkfs.ext4, as the crash sweep does; the
// mounts are made in a mount namespace of this program's own.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "store_checks/crash_disk.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in_home.hpp"
#include "support/tool_command.hpp"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// Messages one listener drains per iteration.
constexpr int kDrained = 200;
constexpr std::uint64_t kDiskBytes = 256 << 20;

struct Tool {
    std::string label;  // "flushing", "before"
    fs::path path;
};

struct Place {
    std::string label;  // "ext4", "tmpfs"
    fs::path root;      // where the homes lie, on that file system
};

// A home on `place` for `tool`, with perch p registered; made once.
fs::path home_for(const Place& place, const Tool& tool) {
    const fs::path home = place.root / tool.label;
    if (!fs::exists(home)) make_dirs(home / ".claude" / "plugins");
    return home;
}

ToolCommand vesk(const Tool& tool, const fs::path& home) {
    // The guard keeps an installed copy in the real environment out of the
    // measurement.
    return command_in_home(tool.path, home).env("ZEL_TRAMPOLINE_GUARD", "1");
}

// Runs `command` to its end; false (and the benchmark skipped, saying why)
// when it failed or printed no `expect`.
bool ran(benchmark::State& state, const ToolCommand& command, std::string_view expect) {
    auto outcome = platform::run_captured(command.request());
    const auto* result = std::get_if<platform::RunResult>(&outcome);
    if (!result || result->exit_code != 0 || result->stdout_bytes.find(expect) == std::string::npos) {
        state.SkipWithError(fmt::format("{} went wrong: {}", fmt::join(command.request().args, " "),
                                        result ? result->stderr_bytes : std::string("not started"))
                                .c_str());
        return false;
    }
    return true;
}

void register_perch(benchmark::State& state, const Tool& tool, const fs::path& home) {
    ran(state, vesk(tool, home).args({"poll", "p", "--once", "--pulse-interval", "0"}), "PULSE_TRIGGER");
}

// One `vesk send p` of a short body, one process each, as a caller sends.
void BM_Send(benchmark::State& state, const Place& place, const Tool& tool) {
    const fs::path home = home_for(place, tool);
    register_perch(state, tool, home);
    write_file(home / "body.txt", "a message of a few words");
    const ToolCommand send = vesk(tool, home).input_file(home / "body.txt").args({"send", "p", "bench"});
    for (auto _ : state)
        if (!ran(state, send, "SENT:")) return;
    // What was sent, delivered outside the timing, so the next run starts
    // from an empty inbox.
    ran(state, vesk(tool, home).args({"poll", "p", "--pulse-interval", "0"}), "PULSE_TRIGGER");
}

// One listener delivering kDrained pending messages (each EVENT line, then
// its mark), the messages laid and flushed outside the timing.
void BM_Deliver(benchmark::State& state, const Place& place, const Tool& tool) {
    const fs::path home = home_for(place, tool);
    register_perch(state, tool, home);
    const fs::path inbox = veskery_path(home) / "p" / "inbox";
    const ToolCommand poll = vesk(tool, home).args({"poll", "p", "--pulse-interval", "0"});
    int batch = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kDrained; ++i)
            write_file(inbox / fmt::format("{:04}-{:04}@bench.msg", batch, i), "a message of a few words");
        ++batch;
        store_checks::flush_file_system(inbox);
        state.ResumeTiming();
        if (!ran(state, poll, "PULSE_TRIGGER")) return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDrained);
}

// The console report, and each measure's time per send or delivery for the
// side-by-side table printed after it.
class FlushReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name;
            const double per_iteration_ms = run.GetAdjustedRealTime();
            ms_[name] = name.starts_with("BM_Deliver") ? per_iteration_ms / kDrained : per_iteration_ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_table(const std::vector<Place>& places, const Tool& now, const Tool& before) const {
        fmt::print("\n{:<12} {:<6} {:>14} {:>14} {:>7}\n", "per", "on", now.label + " ms", before.label + " ms",
                   "ratio");
        for (const char* measure : {"Send", "Deliver"})
            for (const auto& place : places) {
                const auto a = ms_.find(fmt::format("BM_{}/{}/{}", measure, place.label, now.label));
                const auto b = ms_.find(fmt::format("BM_{}/{}/{}", measure, place.label, before.label));
                if (a == ms_.end() || b == ms_.end() || b->second <= 0) continue;
                fmt::print("{:<12} {:<6} {:>14.3f} {:>14.3f} {:>6.2f}x\n",
                           std::string_view(measure) == "Send" ? "send" : "delivery", place.label, a->second, b->second,
                           a->second / b->second);
            }
    }

private:
    std::map<std::string, double> ms_;
};

// --baseline=PATH, taken out of the words Google Benchmark reads.
std::optional<fs::path> take_baseline(int& argc, char** argv) {
    std::optional<fs::path> baseline;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.starts_with("--baseline="))
            baseline = platform::path_from_utf8(word.substr(11));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return baseline;
}

}  // namespace

int main(int argc, char** argv) {
    const auto baseline = take_baseline(argc, argv);
    // Mounts, made while this program has one thread.
    std::optional<std::string> problem = store_checks::crash_disk_missing();
    if (!problem) problem = store_checks::enter_own_mount_namespace();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!baseline) {
        fmt::print(stderr, "flush_bench: --baseline=PATH names the tool to compare with (bench/flush-cost builds "
                           "one from before the flushes)\n");
        return 2;
    }
    if (problem) {
        fmt::print(stderr, "flush_bench: cannot mount its disks here: {}\n", *problem);
        return 1;
    }
    try {
        const ScratchDir scratch;
        const fs::path image = scratch.path() / "ext4.img";
        store_checks::make_ext4_image(image, kDiskBytes);
        make_dirs(scratch.path() / "ext4");
        make_dirs(scratch.path() / "tmpfs");
        // ext4 as a user's disk has it: the default journal commit interval.
        const store_checks::LoopMount ext4(image, scratch.path() / "ext4", "");
        const store_checks::TmpfsMount tmpfs(scratch.path() / "tmpfs");
        const std::vector<Place> places{{"ext4", scratch.path() / "ext4"}, {"tmpfs", scratch.path() / "tmpfs"}};
        const Tool now{"flushing", stand_in_path()};
        const Tool before{"before", *baseline};
        for (const auto& place : places)
            for (const Tool* tool : {&now, &before}) {
                benchmark::RegisterBenchmark(
                    fmt::format("BM_Send/{}/{}", place.label, tool->label).c_str(),
                    [place, tool = *tool](benchmark::State& state) { BM_Send(state, place, tool); })
                    ->Iterations(300)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(
                    fmt::format("BM_Deliver/{}/{}", place.label, tool->label).c_str(),
                    [place, tool = *tool](benchmark::State& state) { BM_Deliver(state, place, tool); })
                    ->Iterations(5)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        FlushReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_table(places, now, before);
    } catch (const CaseFailure& failure) {
        fmt::print(stderr, "flush_bench: {}\n", failure.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
