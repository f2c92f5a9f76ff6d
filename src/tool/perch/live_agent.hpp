#pragma once

// A live agent on disk: its own perch veskery/<A>/, whose record names the
// background psyche wrapper, and its psyche's perch veskery/<A>/nested/<A>-psyche/,
// which the wrapper polls.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

// The wrapper's log, in the agent's perch directory: the wrapper's own output
// and that of the polls it runs.
inline constexpr std::string_view kWrapperLog = "psyche-wrapper.log";

// The extra key of a psyche perch's record that names the wrapper which
// started the poll holding it: {"pid":N,"identity":"..."}. Only a poll with
// it, naming a wrapper of this agent, is the tool's to end; a listener
// started any other way is someone else's.
inline constexpr std::string_view kStartingWrapperKey = "started_by_wrapper";

// A wrapper as it names itself to the polls it starts (kStartingWrapper in
// the environment, "<pid>:<identity>") and as their records keep it.
struct WrapperMark {
    platform::ProcessId pid = 0;
    std::string identity;

    // This process's own mark, for the environment of its polls.
    static std::string own_text();
    // The mark in the environment's form; nothing unless it is well formed.
    static std::optional<WrapperMark> from_text(std::string_view text);
    // The record's JSON value.
    std::string json_text() const;
};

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

// Whether the running process `pid` is the psyche wrapper of this agent, by
// its arguments ("_psyche-wrapper A ..."); where the system tells no
// arguments, by the file name of its executable. An identity match alone
// proves the same process instance, not that it is ours to signal.
bool is_psyche_wrapper_of(platform::ProcessId pid, const LiveAgentIds& ids);

// The wrapper a psyche perch's record says started its poll, if it says so.
std::optional<WrapperMark> starting_wrapper_of(const PerchRecord& psyche_record);

// Whether the poll a psyche perch's record names was started by a wrapper of
// this agent (kStartingWrapperKey): the one the agent's record names, or one
// that still runs as this agent's wrapper though the record no longer names
// it (a start cut short before it wrote the record).
bool poll_started_by_wrapper(const PerchRecord& psyche_record, const PerchRecord& agent_record,
                             const LiveAgentIds& ids);

// Waits until the process the record names no longer holds it, at most
// `limit`. Whether it ended.
bool wait_for_holder_to_end(const PerchRecord& record, std::chrono::milliseconds limit);

// Moves the psyche perch of A left in the older flat layout,
// veskery/<A>-psyche/, into the nested place. Only a perch whose record says
// it is a psyche perch ("state":"psyche", as that layout wrote it) and that
// no running process holds is moved: anything else there (another agent's
// own perch that happens to have that name, a perch a listener holds, a
// folder without a record) is refused before anything moves, with a
// Failure naming it. When the nested perch exists too, the flat
// inbox's messages and their delivery marks are moved into it (a clashing
// name is kept under a new name) and the flat perch is removed. A link where
// the flat perch or its inbox should be is refused likewise. Under the psyche
// perch's lock, so no message is being written into the folder as it moves.
void relocate_flat_psyche(const platform::Directory& veskery, const LiveAgentIds& ids, const PerchLock& psyche_lock);

}  // namespace tool
