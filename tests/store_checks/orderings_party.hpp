#pragma once

// The party of an ordering whose calls are delayed: a process of the store
// run under strace, which holds its N-th call of one system call at the
// entry for as long as the other party needs to act, and lets it go on at
// once when asked (strace detaches), rather than when a timer runs out.
//
// A process the check starts is started stopped (a shell that stops itself
// and then becomes the tool), strace is attached, and only then does it run:
// its calls are counted from its first one, the same in the counting run and
// in each delayed one. A process another one started (a wrapper, its poll) is
// attached to where it runs, and counted from there.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store_checks/store_world.hpp"
#include "store_checks/strace_faults.hpp"

namespace store_checks {

// strace's words that hold the `site` call at its entry for a long while,
// tracing only that system call into `trace`: the check lets it go sooner.
std::vector<std::string> delaying_words(const fs::path& trace, const CallSite& site);

class TracedParty {
public:
    // Starts `command` stopped, attaches strace with `words` (which write
    // the trace where their -o says), then lets it run; its output is
    // appended to `output`.
    TracedParty(const test_support::ToolCommand& command, const fs::path& output, std::vector<std::string> words);
    // Attaches strace with `words` to the running process `pid`.
    TracedParty(platform::ProcessId pid, std::vector<std::string> words, const fs::path& strace_output);

    platform::ProcessId pid() const { return pid_; }
    // What strace wrote so far.
    std::string trace() const;
    // Whether the process is held at the entry of `site` (its line begun in
    // the trace, the calls of that system call before it complete, and the
    // process inside a system call as /proc tells).
    bool held_in(const CallSite& site) const;
    // strace lets go of the process: a held call goes on now. strace ends.
    void release();
    // Ends the process where it is.
    void kill();
    // Waits up to `limit` for the process to end; whether it has.
    bool wait(std::chrono::milliseconds limit);
    bool ended();
    // Once it ended, when the check started it: "exit 3", "killed by signal 9".
    std::string how_it_ended() const;
    std::optional<int> exit_code() const { return own_ ? own_->exit_code() : std::nullopt; }

private:
    void attach(std::vector<std::string> words, const fs::path& strace_output);

    std::optional<Child> own_;
    platform::ProcessId pid_ = 0;
    std::optional<Child> strace_;
    fs::path trace_;
};

// Whether `pid` is a process that has not ended (a zombie has).
bool process_runs(platform::ProcessId pid);

// The parent of `pid`, as /proc tells; 0 when it cannot be read.
platform::ProcessId parent_of(platform::ProcessId pid);

// Whether `pid` waits for a perch lock: it has a lock file of the data
// folder open that another process holds (the store's locks are taken by a
// loop of tries, so a waiter is seen by what it holds open, not by a call it
// sleeps in).
bool waits_for_a_lock(platform::ProcessId pid);

// The executable `pid` runs, as /proc tells; empty when it cannot be read.
fs::path executable_of(platform::ProcessId pid);

}  // namespace store_checks
