#pragma once

// The store's operations as the fault sweep runs them: each lays the world it
// starts from, runs once under strace (counted, or with one fault put in),
// and then runs clean again and checks the store's invariants.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store_checks/store_world.hpp"

namespace store_checks {

// What one run of an operation did.
struct Outcome {
    std::optional<int> exit_code = 0;  // none when a signal ended it
    // The exit code as a finding shows it: "3", or "none (a signal ended it)".
    std::string exit_shown() const {
        return exit_code ? std::to_string(*exit_code) : std::string("none (a signal ended it)");
    }
    std::string out;
    std::string err;
    std::string trace;
};

// An invariant a step broke: its short name (lost, redelivered, torn,
// serves, outside, exit-code, leftover, one-listener, step) and what was seen.
struct Finding {
    std::string invariant;
    std::string detail;
};

class Findings {
public:
    // Records the invariant as broken unless `holds`.
    void expect(bool holds, std::string_view invariant, std::string detail);
    const std::vector<Finding>& all() const { return all_; }

private:
    std::vector<Finding> all_;
};

class Operation {
public:
    explicit Operation(World& world) : world_(world) {}
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Lays what the operation starts from.
    virtual void prepare() = 0;
    // Runs the operation's own process under strace with `strace_words`.
    virtual Outcome run(const std::vector<std::string>& strace_words) = 0;
    // Runs the clean operation again after `faulted` (whose fault went in,
    // or none when `faulted_by` is empty), then checks every invariant.
    virtual void check(const Outcome& faulted, bool killed, Findings& findings) = 0;
    // Stops what the step started; best effort.
    virtual void end() {}

protected:
    World& world_;
};

// What the operations' checks share, also with the crash sweep's own.
//
// `command` run under strace with `words` (which name the trace file after
// -o: trace_in), in `command`'s environment.
Outcome run_traced(const test_support::ToolCommand& command, const std::vector<std::string>& words,
                   const fs::path& trace);
fs::path trace_in(const std::vector<std::string>& words);
// What sits in an inbox as messages: regular files not hidden.
std::set<std::string> messages_in(const fs::path& inbox);
// The file named by a "SENT:id NAME" line.
std::optional<std::string> sent_name(std::string_view out);
// Sends `body` to `id` clean and returns the file it went into; a send that
// fails is a perch that no longer serves.
std::optional<std::string> send_clean(World& world, std::string_view id, const std::string& body, Findings& findings);
// How often each file went out, over several streams.
using Tally = std::map<std::string, int>;
void count_into(Tally& tally, std::string_view text);
// The messages `expected` went out at least once, at most twice, and only one
// of them twice (the one in flight when the fault struck); nothing in
// `never` went out; no line was torn.
void check_deliveries(const Tally& tally, const std::set<std::string>& expected, const std::set<std::string>& never,
                      Findings& findings);
void check_untorn(std::string_view text, std::string_view what, Findings& findings);
// Registers perch p, with no listener left, and lays `count` messages in
// its inbox marked delivered (d00.msg, ...); their names.
std::set<std::string> register_with_delivered(World& world, int count);
// Ends what a step started, best effort, and every process it left.
void end_step(Operation& operation);

// The operations by name, in the sweep's order.
const std::vector<std::string_view>& operation_names();
std::unique_ptr<Operation> make_operation(std::string_view name, World& world);

}  // namespace store_checks
