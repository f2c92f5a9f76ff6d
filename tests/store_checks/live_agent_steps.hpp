#pragma once

// Live agent a as the fault sweep's live operations and the orderings'
// agent pairs alike own, start and judge it: one place for its paths, its
// start and what went out under its wrapper.

#include <set>
#include <string>

#include "store_checks/store_operations.hpp"
#include "store_checks/store_world.hpp"
#include "support/owned_resources.hpp"

namespace store_checks {

class LiveAgentSteps {
protected:
    explicit LiveAgentSteps(World& world) : agent_world_(world) {}

    // Owns agent a, so whatever of it runs is stopped when the checks end.
    void own_agent();
    // Owns agent a and starts it; the step cannot go on when it does not start.
    void start_agent();
    // live stop, best effort, and agent a no longer owned.
    void stop_agent();

    fs::path agent_info() const;
    fs::path psyche() const;
    fs::path log() const;

    // What went out under the wrapper: each of `expected` (one of them at
    // most twice; an empty name stands for a message never sent), nothing
    // of `never`, no torn line; and nothing outside the data folder changed
    // since `before_`.
    void check_log(std::set<std::string> expected, const std::set<std::string>& never, Findings& findings) const;

    test_support::LiveAgent agent_;
    std::set<std::string> before_;

private:
    World& agent_world_;
};

}  // namespace store_checks
