// The orderings search: for each pair, one counting run lists the file
// system calls of the delayed party (the other party not acting); then, for
// each of them, the pair runs again with that call held at its entry until
// the other party has acted (ended, or waits for what the held party has),
// the held call goes on (or the held party dies there), and the end state is
// judged.

#include "store_checks/orderings.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "store_checks/orderings_pair.hpp"
#include "store_checks/store_steps.hpp"
#include "support/case_failure.hpp"
#include "support/eventually.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// The calls of a pair a bounded search holds: up to kBoundedChanging of
// those that change the store or take a lock, and of the rest as many as
// make kBoundedSteps, at least kBoundedOthers; each spread evenly.
constexpr std::size_t kBoundedSteps = 28;
constexpr std::size_t kBoundedChanging = 24;
constexpr std::size_t kBoundedOthers = 4;
// How long the delayed party gets to reach the held call, and the other
// party to act while it is held: far beyond what either takes, so only a
// party that took another path (or hangs) reaches them.
constexpr auto kReachLimit = std::chrono::seconds(15);
constexpr auto kActLimit = std::chrono::seconds(20);

// Calls that change the store or take or leave a lock: where an ordering
// decides most, so a bounded search holds these.
bool changes_the_store(const CallSite& site) {
    static const std::vector<std::string_view> kinds = {"rename", "renameat", "renameat2", "unlink", "unlinkat",
                                                        "mkdir",  "mkdirat",  "link",      "linkat", "flock"};
    return std::find(kinds.begin(), kinds.end(), site.syscall) != kinds.end();
}

// Up to `most` of `sites`, spread evenly, the first and the last among them.
std::vector<CallSite> spread(const std::vector<CallSite>& sites, std::size_t most) {
    if (sites.size() <= most) return sites;
    std::vector<CallSite> picked;
    for (std::size_t i = 0; i < most; ++i) picked.push_back(sites[i * (sites.size() - 1) / (most - 1)]);
    return picked;
}

std::vector<CallSite> bounded_sites(const std::vector<CallSite>& sites) {
    std::vector<CallSite> changing, others;
    for (const auto& site : sites) (changes_the_store(site) ? changing : others).push_back(site);
    std::vector<CallSite> picked = spread(changing, kBoundedChanging);
    for (auto& site : spread(others, std::max(kBoundedOthers, kBoundedSteps - picked.size())))
        picked.push_back(std::move(site));
    return picked;
}

std::vector<fs::path> folders_of(const World& world) { return {world.home(), world.work()}; }

// The calls of the held party of a pair; none, with the finding printed,
// when they could not be counted: a pair that holds nothing searched nothing,
// which is a finding, never a pass.
std::optional<std::vector<CallSite>> count_calls(std::string_view name, int step) {
    set_mark(fmt::format("{}-o{}", platform::current_pid(), step));
    World world;
    auto pair = make_ordering_pair(name, world);
    std::optional<std::vector<CallSite>> calls;
    try {
        pair->prepare();
        TracedParty delayed = pair->start_delayed(counting_words(world.work() / "trace"));
        pair->finish_counting(delayed);
        calls = store_calls(delayed.trace(), folders_of(world));
        if (calls->empty()) {
            fmt::print("FAULT {} clean: the held party made no file system call under the data folder\n", name);
            calls.reset();
        }
    } catch (const CaseFailure& failure) {
        fmt::print("FAULT {} clean: the calls of the held party could not be counted: {}\n"
                   "    again: scripts/store-checks --orderings --op {}\n",
                   name, failure.what(), name);
    }
    try {
        pair->end();
    } catch (const CaseFailure&) {
    }
    end_marked_processes();
    return calls;
}

struct StepResult {
    bool reached = false;
    bool acted = true;
    std::vector<Finding> findings;
};

StepResult run_step(std::string_view name, const CallSite& site, int step) {
    set_mark(fmt::format("{}-o{}", platform::current_pid(), step));
    StepResult result;
    World world;
    auto pair = make_ordering_pair(name, world);
    Findings findings;
    try {
        pair->prepare();
        TracedParty delayed = pair->start_delayed(delaying_words(world.work() / "trace", site));
        result.reached = eventually([&] { return delayed.held_in(site) || delayed.ended(); }, kReachLimit) &&
                         delayed.held_in(site);
        if (result.reached) {
            pair->start_other();
            result.acted = eventually([&] { return pair->other_acted(); }, kActLimit);
            if (pair->dies_where_held()) delayed.kill();
            delayed.release();
            pair->check(delayed, findings);
        } else {
            delayed.release();
        }
    } catch (const CaseFailure& failure) {
        findings.expect(false, "step", failure.what());
    }
    try {
        pair->end();
    } catch (const CaseFailure&) {
    }
    end_marked_processes();
    result.findings = findings.all();
    return result;
}

long seconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

const std::vector<std::string_view>& ordering_pair_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all = agent_pair_names();
        const auto& messages = message_pair_names();
        all.insert(all.end(), messages.begin(), messages.end());
        return all;
    }();
    return names;
}

std::unique_ptr<OrderingPair> make_ordering_pair(std::string_view name, World& world) {
    if (auto pair = make_agent_pair(name, world)) return pair;
    return make_message_pair(name, world);
}

int run_orderings(const OrderingOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    int step = 0, steps = 0, unreached = 0, findings = 0, sites_total = 0;
    for (const auto name : ordering_pair_names()) {
        if (!options.pairs.empty() &&
            std::find(options.pairs.begin(), options.pairs.end(), name) == options.pairs.end())
            continue;
        const auto pair_started = std::chrono::steady_clock::now();
        std::vector<CallSite> sites;
        if (options.call) {
            const auto site = call_site_named(*options.call);
            if (!site) fail("--call wants SYSCALL#N, as in openat#7: {}", *options.call);
            sites.push_back(*site);
        } else if (auto counted = count_calls(name, ++step)) {
            sites = std::move(*counted);
        } else {
            ++findings;
        }
        sites_total += static_cast<int>(sites.size());
        fmt::print("== {}: {} file system calls of the delayed party\n", name, sites.size());
        std::fflush(stdout);
        const auto held = options.bounded && !options.call ? bounded_sites(sites) : sites;
        for (const auto& site : held) {
            ++steps;
            const StepResult result = run_step(name, site, ++step);
            if (!result.reached) {
                ++unreached;
                continue;
            }
            if (!result.acted)
                fmt::print("   note: {} {}: the other party had not acted when the held call was let go\n", name,
                           site.name());
            for (const auto& finding : result.findings) {
                ++findings;
                fmt::print("FAULT {} held at {}: {} broke: {}\n"
                           "    the call: {}\n"
                           "    again: scripts/store-checks --orderings --op {} --call {}\n",
                           name, site.name(), finding.invariant, finding.detail, site.line, name, site.name());
            }
            std::fflush(stdout);
        }
        fmt::print("   {} steps in {} s\n", held.size(), seconds_since(pair_started));
    }
    fmt::print("orderings: {} calls, {} steps ({} where the held call was not reached: the party took another "
               "path), {} s; {} findings\n",
               sites_total, steps, unreached, seconds_since(started), findings);
    return findings == 0 ? 0 : 1;
}

}  // namespace store_checks
