// The crash sweep: each store operation runs on a disk whose power is cut at
// one of its file system calls in turn (strace kills the operation there,
// and the disk is taken as the block device holds it), and once right after
// it ended; the disk the power loss left is mounted, its journal replayed,
// and the operation's checks run on it with the tool: every message said
// SENT: is there whole, no delivered message goes out again but the one in
// flight, no line is torn, the perch serves on.

#include "store_checks/crash_sweep.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "store_checks/crash_disk.hpp"
#include "store_checks/crash_operations.hpp"
#include "store_checks/strace_faults.hpp"
#include "support/case_failure.hpp"
#include "support/scratch_dir.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// Room for every operation's fixture and the journal, little to copy.
constexpr std::uint64_t kDiskBytes = 32 << 20;
// The call sites of one operation a bounded sweep cuts the power at, spread
// evenly, beside the ones right after its answers.
constexpr std::size_t kBoundedSteps = 25;

struct StepResult {
    bool reached = true;          // the power went at the call, not after the end
    std::vector<CallSite> calls;  // the store calls of a run to the end
    std::vector<Finding> findings;
};

// One step: the fixture laid and flushed, the operation run (cut at `site`,
// or to its end, when its calls are counted), the power cut, and the checks
// run on what the disk kept.
StepResult run_step(std::string_view name, const fs::path& blank, const std::optional<CallSite>& site, int step) {
    set_mark(fmt::format("{}-{}", platform::current_pid(), step));
    StepResult result;
    Findings findings;
    World world;
    {
        CrashDisk disk(blank, world.work(), world.home() / ".zel");
        const auto operation = make_crash_operation(name, world);
        try {
            operation->prepare();
            // As if the fixture had been written long ago.
            disk.settle();
            const fs::path trace = world.work() / "trace";
            const Outcome outcome =
                operation->run(site ? injecting_words(trace, *site, Fault::kill) : counting_words(trace));
            result.reached = !site || fault_went_in(outcome.trace, Fault::kill);
            if (!site) result.calls = store_calls(outcome.trace, {world.home(), world.work()});
            // Nothing runs on after a power loss.
            end_marked_processes();
            operation->before_power_loss();
            disk.lose_power();
            operation->check(outcome, site && result.reached, findings);
        } catch (const CaseFailure& failure) {
            findings.expect(false, "step", failure.what());
        }
        end_step(*operation);
    }
    result.findings = findings.all();
    return result;
}

// The call sites a run tries: all, or (bounded) a few spread evenly and each
// one right after an answer was written, where what was said must be on the
// disk already.
std::vector<CallSite> chosen(const std::vector<CallSite>& sites, bool bounded) {
    if (!bounded) return sites;
    const std::size_t stride = std::max<std::size_t>(1, (sites.size() + kBoundedSteps - 1) / kBoundedSteps);
    std::vector<CallSite> out;
    for (std::size_t i = 0; i < sites.size(); ++i)
        if (i % stride == 0 || (i > 0 && writes_the_answer(sites[i - 1]))) out.push_back(sites[i]);
    return out;
}

long seconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

int run_crash_sweep(const CrashOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const ScratchDir blank_folder;
    const fs::path blank = blank_folder.path() / "blank.img";
    try {
        make_ext4_image(blank, kDiskBytes);
    } catch (const CaseFailure& failure) {
        fmt::print(stderr, "crash sweep: cannot run here: {}\n", failure.what());
        return 1;
    }

    int step = 0, steps = 0, unreached = 0, findings = 0, broken_steps = 0, sites_total = 0;
    const auto report = [&](std::string_view name, const std::optional<CallSite>& site, const StepResult& result) {
        ++steps;
        if (!result.reached) ++unreached;
        if (!result.findings.empty()) ++broken_steps;
        const std::string where = site ? fmt::format("at {}", site->name()) : "after it ended";
        for (const auto& finding : result.findings) {
            ++findings;
            fmt::print("FAULT {} power lost {}: {} broke: {}\n", name, where, finding.invariant, finding.detail);
            if (site) fmt::print("    the call (not made): {}\n", site->line);
            fmt::print("    again: scripts/store-checks --crash --op {} --call {}\n", name,
                       site ? site->name() : std::string(kAfterTheEnd));
        }
        std::fflush(stdout);
    };

    for (const auto name : crash_operation_names()) {
        if (!options.operations.empty() &&
            std::find(options.operations.begin(), options.operations.end(), name) == options.operations.end())
            continue;
        const auto op_started = std::chrono::steady_clock::now();
        const int steps_before = steps, broken_before = broken_steps;
        std::vector<CallSite> sites;
        if (options.call && *options.call != kAfterTheEnd) {
            const auto site = call_site_named(*options.call);
            if (!site) fail("--call wants SYSCALL#N, as in openat#7, or {}: {}", kAfterTheEnd, *options.call);
            sites.push_back(*site);
        } else {
            // The run to the end counts the calls, and the power is cut
            // right after it.
            const StepResult whole = run_step(name, blank, std::nullopt, ++step);
            sites = whole.calls;
            fmt::print("== {}: {} file system calls\n", name, sites.size());
            report(name, std::nullopt, whole);
            if (options.call) sites.clear();
        }
        sites_total += static_cast<int>(sites.size());
        for (const auto& site : chosen(sites, options.bounded)) {
            const auto step_started = std::chrono::steady_clock::now();
            report(name, site, run_step(name, blank, site, ++step));
            if (const long took = seconds_since(step_started); took >= 10)
                fmt::print("   {} {} took {} s\n", name, site.name(), took);
        }
        fmt::print("   {} steps in {} s, {} with findings\n", steps - steps_before, seconds_since(op_started),
                   broken_steps - broken_before);
        std::fflush(stdout);
    }
    fmt::print("crash sweep: {} call sites, {} steps ({} where the operation ended before the call), {} s; "
               "{} findings in {} steps\n",
               sites_total, steps, unreached, seconds_since(started), findings, broken_steps);
    return findings == 0 ? 0 : 1;
}

}  // namespace store_checks
