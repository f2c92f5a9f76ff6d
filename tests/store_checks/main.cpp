// store_checks: the store's fault sweep, its orderings search and its
// concurrent-clients check, run by scripts/store-checks (which says what each
// option does).

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store_checks/concurrent_clients.hpp"
#include "store_checks/fault_sweep.hpp"
#include "store_checks/orderings.hpp"
#include "store_checks/orderings_pair.hpp"
#include "store_checks/store_operations.hpp"
#include "store_checks/strace_faults.hpp"
#include "support/case_failure.hpp"
#include "support/interrupt_cleanup.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: store_checks [--faults] [--orderings] [--concurrent] [--bounded] [--op NAME]... [--call SYSCALL#N]\n"
    "                    [--fault KILL|ENOSPC|EIO|EMFILE] [--jobs N] [--seed N] [--messages N]\n";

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
    test_support::clean_up_on_interrupt();
    store_checks::SweepOptions sweep;
    store_checks::ConcurrentOptions concurrent;
    concurrent.seed = std::random_device{}();
    store_checks::OrderingOptions orderings;
    bool faults = false, ordered = false, clients = false, messages_given = false;
    std::vector<std::string> ops;
    const std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size()) usage(word + " wants a value");
            return words[++i];
        };
        if (word == "--faults")
            faults = true;
        else if (word == "--orderings")
            ordered = true;
        else if (word == "--concurrent")
            clients = true;
        else if (word == "--bounded")
            sweep.bounded = orderings.bounded = true;
        else if (word == "--op")
            ops.push_back(value());
        else if (word == "--call")
            sweep.call = orderings.call = value();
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
    if (!faults && !ordered && !clients) faults = ordered = clients = true;
    // An operation names a step of the sweep or a pair of the orderings; a
    // search none of whose names is given is left out.
    const auto& operations = store_checks::operation_names();
    const auto& pairs = store_checks::ordering_pair_names();
    const auto known = [](const auto& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const auto& name : ops) {
        if (!known(operations, name) && !known(pairs, name))
            usage(fmt::format("no operation or pair {:?}; the sweep's operations are {}; the orderings' pairs are {}",
                              name, fmt::join(operations, ", "), fmt::join(pairs, ", ")));
        if (known(operations, name)) sweep.operations.push_back(name);
        if (known(pairs, name)) orderings.pairs.push_back(name);
    }
    if (!ops.empty() && sweep.operations.empty()) faults = false;
    if (!ops.empty() && orderings.pairs.empty()) ordered = false;
    if (sweep.bounded && !messages_given) concurrent.messages = 300;
    int status = 0;
    try {
        if (faults) status |= store_checks::run_fault_sweep(sweep);
        if (ordered) status |= store_checks::run_orderings(orderings);
        if (clients) status |= store_checks::run_concurrent_clients(concurrent);
    } catch (const test_support::CaseFailure& failure) {
        fmt::print(stderr, "store_checks: {}\n", failure.what());
        status = 1;
    }
    return test_support::unless_interrupted(status);
}
