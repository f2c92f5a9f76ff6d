// The fault sweep: for each store operation, one counted run lists the file
// system calls its process makes; then, for each of them, the operation runs
// again with that call killing the process or failing with ENOSPC, EIO or
// EMFILE, runs clean once more, and the store's invariants are checked.

#include "store_checks/fault_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "store_checks/store_operations.hpp"
#include "store_checks/strace_faults.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// How many call sites of one operation a bounded sweep fails with an error
// (ENOSPC, EIO, EMFILE in turn), spread evenly; it kills at every one.
constexpr std::size_t kBoundedErrorSteps = 25;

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

// The call sites of one clean run of the operation, and how many findings
// that clean run already made: one that breaks an invariant, or cannot be
// run at all, is a finding too, never a sweep of nothing that passes.
struct Counted {
    std::vector<CallSite> calls;
    int findings = 0;
};

Counted count_calls(std::string_view name, int step) {
    set_mark(fmt::format("{}-{}", platform::current_pid(), step));
    World world;
    auto operation = make_operation(name, world);
    Counted counted;
    try {
        operation->prepare();
        const fs::path trace = world.work() / "trace";
        const Outcome clean = operation->run(counting_words(trace));
        counted.calls = store_calls(clean.trace, folders_of(world));
        Findings findings;
        operation->check(clean, false, findings);
        for (const auto& finding : findings.all()) {
            ++counted.findings;
            fmt::print("FAULT {} clean: {} broke: {}\n    again: scripts/store-checks --faults --op {}\n", name,
                       finding.invariant, finding.detail, name);
        }
        if (counted.calls.empty()) {
            ++counted.findings;
            fmt::print("FAULT {} clean: the run made no file system call under the data folder\n", name);
        }
    } catch (const CaseFailure& failure) {
        ++counted.findings;
        fmt::print("FAULT {} clean: the operation could not be run: {}\n", name, failure.what());
    }
    end_step(*operation);
    return counted;
}

}  // namespace

namespace {

// One process per operation, `jobs` at a time, each this program with the
// same options for its one operation; their reports are printed whole, in
// the sweep's order, as each ends.
int sweep_in_parallel(const SweepOptions& options, const std::vector<std::string_view>& names) {
    const auto self = platform::current_exe();
    if (!self) fail("cannot tell this program's own path to run the operations side by side");
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::optional<platform::RunOutcome>> outcomes(names.size());
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    std::size_t printed = 0;
    const auto print_ready = [&] {
        for (; printed < names.size() && outcomes[printed]; ++printed) {
            const auto* result = std::get_if<platform::RunResult>(&*outcomes[printed]);
            if (!result) {
                fmt::print("FAULT {}: the sweep of it could not be run: {}\n", names[printed],
                           std::get<platform::LaunchError>(*outcomes[printed]).message);
                continue;
            }
            fmt::print("{}{}", result->stdout_bytes, result->stderr_bytes);
        }
        std::fflush(stdout);
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min<std::size_t>(options.jobs, names.size()); ++j) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < names.size(); i = next++) {
                platform::LaunchRequest request;
                request.program = *self;
                request.args = {"--faults", "--op", std::string(names[i])};
                if (options.bounded) request.args.emplace_back("--bounded");
                if (options.call) request.args.insert(request.args.end(), {"--call", *options.call});
                if (options.fault) request.args.insert(request.args.end(), {"--fault", *options.fault});
                auto outcome = platform::run_captured(request);
                const std::lock_guard lock(printing);
                outcomes[i] = std::move(outcome);
                print_ready();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    int failed = 0;
    for (const auto& outcome : outcomes) {
        const auto* result = std::get_if<platform::RunResult>(&*outcome);
        if (!result || result->exit_code != 0) ++failed;
    }
    fmt::print("fault sweep: {} operations, {} at a time, {} s; {} with findings\n", names.size(), options.jobs,
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count(),
               failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int run_fault_sweep(const SweepOptions& options) {
    std::vector<std::string_view> chosen;
    for (const auto name : operation_names())
        if (options.operations.empty() ||
            std::find(options.operations.begin(), options.operations.end(), name) != options.operations.end())
            chosen.push_back(name);
    if (options.jobs > 1 && chosen.size() > 1) return sweep_in_parallel(options, chosen);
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
            Counted counted = count_calls(name, ++step);
            findings += counted.findings;
            sites = std::move(counted.calls);
        }
        sites_total += static_cast<int>(sites.size());
        fmt::print("== {}: {} file system calls\n", name, sites.size());
        std::fflush(stdout);
        int op_steps = 0;
        // Bounded: a kill at every call site; an error at kBoundedErrorSteps
        // of them spread evenly, the errors in turn; and every write of the
        // answer with each fault.
        const std::size_t stride =
            options.bounded ? std::max<std::size_t>(1, (sites.size() + kBoundedErrorSteps - 1) / kBoundedErrorSteps)
                            : 1;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            // Where an exit code that tells a caller the wrong thing is
            // made: every one of them is tried, with every fault.
            const bool answer = writes_the_answer(sites[i]);
            const auto faults = faults_for(sites[i]);
            for (std::size_t f = 0; f < faults.size(); ++f) {
                const Fault fault = faults[f];
                if (options.fault && fault_name(fault) != *options.fault) continue;
                if (options.bounded && !options.fault && !answer && fault != Fault::kill &&
                    (i % stride != 0 || (i / stride) % (faults.size() - 1) + 1 != f))
                    continue;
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
