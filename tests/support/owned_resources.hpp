#pragma once

// What the running cases own, across the whole test program: scratch
// directories, live agents and detached processes. A case adds each while it
// owns it and takes it off when it has released it; when the program is
// interrupted, the cleanup (interrupt_cleanup.hpp) releases whatever is still
// on the list. Cases run on several threads, so every operation locks.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"

namespace test_support {

struct LiveAgent {
    std::filesystem::path home;
    std::string id;
};

struct OwnedResources {
    std::vector<std::filesystem::path> scratch_dirs;
    std::vector<LiveAgent> live_agents;
    std::vector<platform::ProcessId> processes;  // detached: outside every captured run's tree
};

namespace owned {

// Each add_* first waits, for ever, when the program is ending and the caller
// is not the thread cleaning up: a case must not start anything new that the
// cleanup could miss. The program ends soon after.
// Creates the directory `dir` (not its parents) and lists it, in one step, so
// an interrupt can never miss it. False when it was not created (it exists
// already: `error` stays clear; or `error` says why).
bool make_scratch_dir(const std::filesystem::path& dir, std::error_code& error);
void remove_scratch_dir(const std::filesystem::path& dir);
void add_live_agent(const LiveAgent& agent);
void remove_live_agent(const LiveAgent& agent);
void add_process(platform::ProcessId pid);
void remove_process(platform::ProcessId pid);

// Waits for ever when the program is ending and the caller is not the thread
// cleaning up; returns at once otherwise. For steps that start something
// without adding it here (a launch, whose tree the process layer tracks).
void hold_if_ending();

// Marks the program as ending, makes the caller the thread cleaning up, and
// hands it everything still owned.
OwnedResources begin_ending();

}  // namespace owned

}  // namespace test_support
