#pragma once

// A live agent on disk: its own perch veskery/<A>/, whose record names the
// background psyche wrapper, and its psyche's perch veskery/<A>/nested/<A>-psyche/,
// which the wrapper polls.

#include <filesystem>
#include <string_view>

#include "tool/perch/perch.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

struct LiveAgentPerches {
    Perch agent;
    Perch psyche;
};

// Checks both ids (the psyche's is longer) before any path is formed.
LiveAgentPerches live_agent_perches(const std::filesystem::path& veskery, std::string_view agent_id);

// The agent record's key holding its wrapper's process identity.
inline constexpr std::string_view kWrapperIdentityKey = "pid_identity";

// Whether the record names a running wrapper that is still the very process
// the record was written for: a pid reused by another process does not count.
bool wrapper_running(const PerchRecord& agent_record);

// Moves a psyche perch left in the older flat layout, veskery/<A>-psyche/,
// into the nested place. When both exist the flat inbox is merged into the
// nested one (a clashing name is kept under a new name) and the flat perch is
// removed. Throws std::filesystem::filesystem_error on failure.
void relocate_flat_psyche(const std::filesystem::path& veskery, const LiveAgentPerches& perches);

}  // namespace tool
