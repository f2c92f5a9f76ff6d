// The fault sweep: for each store operation, one counted run lists the file
// system calls its process makes; then, for each of them, the operation runs
// again with that call killing the process or failing with ENOSPC, EIO or
// EMFILE, runs clean once more, and the store's invariants are checked.

#include "store_checks/fault_sweep.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "store_checks/store_operations.hpp"
#include "store_checks/strace_faults.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// The call sites of one operation a bounded sweep tries, spread evenly.
constexpr std::size_t kBoundedSteps = 25;

// The faults a call site gets. A failed close still releases the descriptor
// on every system, but a failure strace puts in skips the call, so the
// descriptor (and a lock held through it) would stay: no system does that,
// and the findings would be strace's. A close is only killed at.
std::vector<Fault> faults_for(const CallSite& site) {
    if (site.syscall == "close") return {Fault::kill};
    return {std::begin(kFaults), std::end(kFaults)};
}

// A step's own folders, whose paths mark the calls that count.
std::vector<fs::path> folders_of(const World& world) { return {world.home(), world.work()}; }

struct StepResult {
    bool reached = false;
    std::vector<Finding> findings;
};

StepResult run_step(std::string_view name, const CallSite& site, Fault fault, int step) {
    set_mark(fmt::format("{}-{}", platform::current_pid(), step));
    StepResult result;
    World world;
    auto operation = make_operation(name, world);
    Findings findings;
    try {
        operation->prepare();
        const fs::path trace = world.work() / "trace";
        const Outcome faulted = operation->run(injecting_words(trace, site, fault));
        result.reached = fault_went_in(faulted.trace, fault);
        if (result.reached) operation->check(faulted, fault == Fault::kill, findings);
    } catch (const CaseFailure& failure) {
        findings.expect(false, "step", failure.what());
    }
    end_step(*operation);
    result.findings = findings.all();
    return result;
}

std::vector<CallSite> count_calls(std::string_view name, int step) {
    set_mark(fmt::format("{}-{}", platform::current_pid(), step));
    World world;
    auto operation = make_operation(name, world);
    std::vector<CallSite> calls;
    try {
        operation->prepare();
        const fs::path trace = world.work() / "trace";
        const Outcome counted = operation->run(counting_words(trace));
        calls = store_calls(counted.trace, folders_of(world));
        Findings findings;
        operation->check(counted, false, findings);
        for (const auto& finding : findings.all())
            fmt::print("  the clean {} already breaks {}: {}\n", name, finding.invariant, finding.detail);
    } catch (const CaseFailure& failure) {
        fmt::print("  the clean {} could not be run: {}\n", name, failure.what());
    }
    end_step(*operation);
    return calls;
}

}  // namespace

int run_fault_sweep(const SweepOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    int step = 0, steps = 0, unreached = 0, findings = 0, sites_total = 0;
    for (const auto name : operation_names()) {
        if (!options.operations.empty() &&
            std::find(options.operations.begin(), options.operations.end(), name) == options.operations.end())
            continue;
        const auto op_started = std::chrono::steady_clock::now();
        std::vector<CallSite> sites;
        if (options.call) {
            const auto site = call_site_named(*options.call);
            if (!site) fail("--call wants SYSCALL#N, as in openat#7: {}", *options.call);
            sites.push_back(*site);
        } else {
            sites = count_calls(name, ++step);
        }
        sites_total += static_cast<int>(sites.size());
        fmt::print("== {}: {} file system calls\n", name, sites.size());
        std::fflush(stdout);
        int op_steps = 0;
        // Bounded: at most kBoundedSteps call sites spread evenly over the
        // operation, each with one fault, the faults in turn; and every
        // write of the answer, with each fault.
        const std::size_t stride = options.bounded ? (sites.size() + kBoundedSteps - 1) / kBoundedSteps : 1;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            // Where an exit code that tells a caller the wrong thing is
            // made: every one of them is tried, with every fault.
            const bool answer = writes_the_answer(sites[i]);
            if (i % stride != 0 && !answer) continue;
            const auto faults = faults_for(sites[i]);
            for (std::size_t f = 0; f < faults.size(); ++f) {
                const Fault fault = faults[f];
                if (options.fault && fault_name(fault) != *options.fault) continue;
                if (options.bounded && !options.fault && !answer && (i / stride) % faults.size() != f) continue;
                ++steps;
                ++op_steps;
                const auto step_started = std::chrono::steady_clock::now();
                const StepResult result = run_step(name, sites[i], fault, ++step);
                const auto step_seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - step_started)
                        .count();
                if (step_seconds >= 5)
                    fmt::print("   {} {} {} took {} s\n", name, sites[i].name(), fault_name(fault), step_seconds);
                if (!result.reached) {
                    ++unreached;
                    continue;
                }
                for (const auto& finding : result.findings) {
                    ++findings;
                    fmt::print("FAULT {} {} {}: {} broke: {}\n"
                               "    the call: {}\n"
                               "    again: scripts/store-checks --faults --op {} --call {} --fault {}\n",
                               name, sites[i].name(), fault_name(fault), finding.invariant, finding.detail,
                               sites[i].line, name, sites[i].name(), fault_name(fault));
                }
                std::fflush(stdout);
            }
        }
        fmt::print(
            "   {} steps in {} s\n", op_steps,
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - op_started).count());
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    fmt::print("fault sweep: {} call sites, {} steps ({} where the fault did not go in: the run took another path), "
               "{} s; {} findings\n",
               sites_total, steps, unreached, seconds, findings);
    return findings == 0 ? 0 : 1;
}

}  // namespace store_checks
