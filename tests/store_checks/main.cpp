// store_checks: the store's fault sweep, its orderings search, its
// concurrent-clients check and its crash sweep, run by scripts/store-checks
// (which says what each option does).

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store_checks/concurrent_clients.hpp"
#include "store_checks/crash_disk.hpp"
#include "store_checks/crash_operations.hpp"
#include "store_checks/crash_sweep.hpp"
#include "store_checks/fault_sweep.hpp"
#include "store_checks/orderings.hpp"
#include "store_checks/orderings_pair.hpp"
#include "store_checks/store_operations.hpp"
#include "store_checks/strace_faults.hpp"
#include "support/case_failure.hpp"
#include "support/interrupt_cleanup.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: store_checks [--help] [--faults] [--orderings] [--concurrent] [--crash] [--bounded] [--op NAME]...\n"
    "                    [--call SYSCALL#N|end] [--fault KILL|ENOSPC|EIO|EMFILE] [--jobs N] [--seed N]\n"
    "                    [--messages N]\n";

[[noreturn]] void usage(std::string_view problem) {
    fmt::print(stderr, "store_checks: {}\n{}", problem, kUsage);
    std::exit(2);
}

std::uint64_t number(std::string_view option, const std::string& text) {
    try {
        std::size_t used = 0;
        const auto value = std::stoull(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    usage(fmt::format("{} wants a number, not {:?}", option, text));
}

}  // namespace

int main(int argc, char** argv) {
    store_checks::SweepOptions sweep;
    store_checks::ConcurrentOptions concurrent;
    concurrent.seed = std::random_device{}();
    store_checks::OrderingOptions orderings;
    store_checks::CrashOptions crash;
    bool faults = false, ordered = false, clients = false, crashes = false, messages_given = false;
    std::vector<std::string> ops;
    const std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size()) usage(word + " wants a value");
            return words[++i];
        };
        if (word == "--help" || word == "-h") {
            fmt::print("{}See scripts/store-checks for what each option does.\n", kUsage);
            return 0;
        } else if (word == "--faults")
            faults = true;
        else if (word == "--orderings")
            ordered = true;
        else if (word == "--concurrent")
            clients = true;
        else if (word == "--crash")
            crashes = true;
        else if (word == "--bounded")
            sweep.bounded = orderings.bounded = crash.bounded = true;
        else if (word == "--op")
            ops.push_back(value());
        else if (word == "--call")
            sweep.call = orderings.call = crash.call = value();
        else if (word == "--fault") {
            sweep.fault = value();
            if (!store_checks::fault_named(*sweep.fault)) usage("--fault is one of KILL, ENOSPC, EIO, EMFILE");
        } else if (word == "--jobs")
            sweep.jobs = static_cast<unsigned>(std::max<std::uint64_t>(1, number(word, value())));
        else if (word == "--seed")
            concurrent.seed = number(word, value());
        else if (word == "--messages") {
            concurrent.messages = static_cast<int>(number(word, value()));
            messages_given = true;
        } else
            usage(fmt::format("unknown option {:?}", word));
    }
    if (!faults && !ordered && !clients && !crashes) faults = ordered = clients = crashes = true;
    // An operation names a step of the sweep, a pair of the orderings or an
    // operation of the crash sweep; a search none of whose names is given is
    // left out.
    const auto& operations = store_checks::operation_names();
    const auto& pairs = store_checks::ordering_pair_names();
    const auto& crash_operations = store_checks::crash_operation_names();
    const auto known = [](const auto& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const auto& name : ops) {
        if (!known(operations, name) && !known(pairs, name) && !known(crash_operations, name))
            usage(fmt::format("no operation or pair {:?}; the sweep's operations are {}; the orderings' pairs are {}; "
                              "the crash sweep's operations are {}",
                              name, fmt::join(operations, ", "), fmt::join(pairs, ", "),
                              fmt::join(crash_operations, ", ")));
        if (known(operations, name)) sweep.operations.push_back(name);
        if (known(pairs, name)) orderings.pairs.push_back(name);
        if (known(crash_operations, name)) crash.operations.push_back(name);
    }
    if (!ops.empty() && sweep.operations.empty()) faults = false;
    if (!ops.empty() && orderings.pairs.empty()) ordered = false;
    if (!ops.empty() && crash.operations.empty()) crashes = false;
    if (sweep.bounded && !messages_given) concurrent.messages = 300;
    // The crash sweep's mounts are made in a namespace of this process's own,
    // entered while it has one thread: before the interrupt cleanup starts
    // its own.
    std::optional<std::string> cannot_crash;
    if (crashes) {
        cannot_crash = store_checks::crash_disk_missing();
        if (!cannot_crash) cannot_crash = store_checks::enter_own_mount_namespace();
    }
    test_support::clean_up_on_interrupt();
    int status = 0;
    try {
        if (faults) status |= store_checks::run_fault_sweep(sweep);
        if (ordered) status |= store_checks::run_orderings(orderings);
        if (clients) status |= store_checks::run_concurrent_clients(concurrent);
        if (crashes && cannot_crash) {
            fmt::print(stderr, "store_checks: the crash sweep cannot run here: {}\n", *cannot_crash);
            status = 1;
        } else if (crashes) {
            status |= store_checks::run_crash_sweep(crash);
        }
    } catch (const test_support::CaseFailure& failure) {
        fmt::print(stderr, "store_checks: {}\n", failure.what());
        status = 1;
    }
    return test_support::unless_interrupted(status);
}
