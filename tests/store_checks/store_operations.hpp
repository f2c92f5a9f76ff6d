#pragma once

// The store's operations as the fault sweep runs them: each lays the world it
// starts from, runs once under strace (counted, or with one fault put in),
// and then runs clean again and checks the store's invariants.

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

// What the crash sweep's operations share with these (the checks' steps
// are in store_steps.hpp):
//
// `command` run under strace with `words` (which name the trace file after
// -o: trace_in), in `command`'s environment.
Outcome run_traced(const test_support::ToolCommand& command, const std::vector<std::string>& words,
                   const fs::path& trace);
fs::path trace_in(const std::vector<std::string>& words);
// Registers perch p, with no listener left, and lays `count` messages in
// its inbox marked delivered (d00.msg, ...); their names.
std::set<std::string> register_with_delivered(World& world, int count);
// Ends what a step started, best effort, and every process it left.
void end_step(Operation& operation);

// The operations by name, in the sweep's order.
const std::vector<std::string_view>& operation_names();
std::unique_ptr<Operation> make_operation(std::string_view name, World& world);

}  // namespace store_checks
