#pragma once

// A live agent on disk: its own perch veskery/<A>/, whose record names the
// background psyche wrapper, and its psyche's perch veskery/<A>/nested/<A>-psyche/,
// which the wrapper polls.

#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

// The wrapper's log, in the agent's perch directory: the wrapper's own output
// and that of the polls it runs.
inline constexpr std::string_view kWrapperLog = "psyche-wrapper.log";

struct LiveAgentIds {
    std::string agent;
    std::string psyche;
};

// Checks both ids (the psyche's is longer) before any path is formed.
LiveAgentIds live_agent_ids(std::string_view agent_id);

// Whether the record names a running wrapper that is still the very process
// the record was written for: a pid reused by another process does not count,
// and neither does a record without the identity.
bool wrapper_running(const PerchRecord& agent_record);

// Whether the running process `pid` is the psyche wrapper of this agent, or
// a psyche poll of it, by its arguments ("_psyche-wrapper A ...", "poll
// A-psyche ... --psyche"); where the system tells no arguments, by the file
// name of its executable. An identity match alone proves the same process
// instance, not that it is ours to signal.
bool is_psyche_wrapper_of(platform::ProcessId pid, const LiveAgentIds& ids);
bool is_psyche_poll_of(platform::ProcessId pid, const LiveAgentIds& ids);

// Moves a psyche perch left in the older flat layout, veskery/<A>-psyche/,
// into the nested place. When both exist the flat inbox's messages are moved
// into the nested one (a clashing name is kept under a new name) and the flat
// perch is removed. A link where the flat perch or its inbox should be is
// refused before anything moves. The caller holds the psyche perch's lock, so
// no message is being written into the folder as it moves. Throws a
// CommandFailure naming the path on failure.
void relocate_flat_psyche(const platform::Directory& veskery, const LiveAgentIds& ids);

}  // namespace tool
