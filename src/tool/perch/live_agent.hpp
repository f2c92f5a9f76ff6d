#pragma once

// A live agent on disk: its own perch veskery/<A>/, whose record names the
// background psyche wrapper, and its psyche's perch veskery/<A>/nested/<A>-psyche/,
// which the wrapper polls.

#include <chrono>
#include <cstdint>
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
    // The mark when `pid` can be a process's and `identity` an identity
    // (1 or more printable characters, no space); nothing otherwise. The one
    // check of a mark, whichever form it was read from.
    static std::optional<WrapperMark> checked(std::uint64_t pid, std::string_view identity);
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

// Whether live agent `ids.agent` runs and a poll of its psyche started by
// `starter` (the wrapper mark the poll was started with, if any) was not
// started by its wrapper: such a poll, typed between two of the wrapper's
// polls, would catch the messages meant for the wrapper.
bool served_by_another_wrapper(const platform::Directory& veskery, const LiveAgentIds& ids,
                               const std::optional<WrapperMark>& starter);

// The live agent whose running wrapper serves the perch at `place` (the
// agent's own perch, or its psyche's in the nested place), if one does.
std::optional<std::string> live_agent_serving(const platform::Directory& veskery, const PerchPlace& place);

// The agent that owns the psyche perch id `id` (A for "A-psyche") when A has
// been started here as a live agent (its perch's record says so), whether it
// runs now or not: that id then has one place, A's nested one, and one
// listener, the poll A's wrapper runs.
std::optional<std::string> agent_owning_psyche_id(const platform::Directory& veskery, std::string_view id);

// Whether the agent a psyche wrapper's poll serves (its parent) was stopped:
// its ready file, which `live stop` removes first, is gone. Asked under the
// psyche perch's lock before the poll registers.
bool agent_stopped(const platform::Directory& veskery, std::string_view agent_id);

// Waits until the process the record names no longer holds it, at most
// `limit`. Whether it ended.
bool wait_for_holder_to_end(const PerchRecord& record, std::chrono::milliseconds limit);

// The psyche perch of A left in the older flat layout, veskery/<A>-psyche/,
// is moved into the nested place in two calls, both under the psyche perch's
// lock, so that no message is being written into the folder as it moves:
//
// check_flat_psyche refuses, before anything moves, anything there that is
// not A's earlier psyche perch: a folder without a record, a record whose
// state is not "psyche" (another agent's own perch with that name, a plain
// listener's), one a running process holds, a linked inbox, and a perch
// with perches nested under it, which the move would carry off. Each is
// refused with a Failure naming it. The caller then makes sure no listener
// serves the nested psyche perch (the merge would lay delivered messages
// into an inbox a running listener reads from its own list).
//
// relocate_flat_psyche then moves it, each step one rename, create or
// remove, and every state between two steps one the next start completes:
//   1. the flat folder is renamed, whole, to nested/.relocating-<A>-psyche
//      in A's perch (the flat place is empty from here on);
//   2. perches registered under the flat folder between the check and the
//      rename go back, whole, to veskery/<A>-psyche/nested/;
//   3. with no nested psyche perch, the staged folder is renamed into place;
//      else its messages move into the nested inbox one at a time, each
//      delivered one marked there before it moves (a clashing name gets a
//      new one), and then the staged folder, holding no message any more,
//      is removed.
// A staged folder found at the start (a start killed after step 1) is
// completed first, from step 2.
void check_flat_psyche(const platform::Directory& veskery, const LiveAgentIds& ids);
void relocate_flat_psyche(const platform::Directory& veskery, const LiveAgentIds& ids, const PerchLock& psyche_lock);

}  // namespace tool
