#pragma once

// info.json, the record of one perch: who holds it and in what state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "platform/process.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

// The words a record's "state" holds.
namespace perch_state {
inline constexpr std::string_view kListener = "listener";  // a plain poll holds the perch
inline constexpr std::string_view kPsyche = "psyche";      // a live agent's psyche perch
inline constexpr std::string_view kLive = "live";          // a live agent's own perch
inline constexpr std::string_view kStopped = "stopped";    // ended; the pid means nothing any more
}  // namespace perch_state

// The modes the tool itself writes; a plain poll records the mode it was given.
namespace perch_mode {
inline constexpr std::string_view kPoll = "poll";  // the psyche's perch, polled by the wrapper
inline constexpr std::string_view kLive = "live";  // a live agent, whose pid is its psyche wrapper
}  // namespace perch_mode

struct PerchRecord {
    std::string vesk_id;
    std::string started;  // UTC, "2026-04-19T00:00:00Z"
    std::string mode;
    platform::ProcessId pid = 0;  // 0: no process holds the perch yet
    std::string session_id;
    std::string state;
    // Keys beyond the six above, each with its value as compact JSON text, in
    // their order, so rewriting a record written by another version of the
    // tool loses nothing.
    std::vector<std::pair<std::string, std::string>> extra;

    // The JSON text of the extra key `key`, when the record has it.
    const std::string* extra_json(std::string_view key) const;
    // The extra key `key` when it holds a string.
    std::optional<std::string> extra_string(std::string_view key) const;
    // Sets the extra key `key` to a value given as JSON text, in its place
    // when the record has it, else at the end.
    void set_extra_json(std::string_view key, std::string json_text);
    // Removes the extra key `key` when the record has it.
    void erase_extra(std::string_view key);

    // Compact JSON, the six keys first in the order above.
    std::string to_json_text() const;

    bool operator==(const PerchRecord&) const = default;
};

// Reads a record from JSON text; on failure `problem` says which key is wrong.
std::optional<PerchRecord> parse_perch_record(std::string_view text, std::string& problem);

struct RecordLoad {
    // Malformed: what is there is no record (bad JSON, too large or too deep,
    // a link or a special file). Unreadable: the system would not let it be
    // read (no permission, too many open files, an I/O error), so nothing is
    // known of it.
    enum class Status { absent, valid, malformed, unreadable };
    Status status = Status::absent;
    PerchRecord record;   // when Valid
    std::string problem;  // when Malformed or Unreadable: a whole sentence naming the file
};

// The bounds on a record: larger or deeper ones count as malformed, like bad
// JSON, so no record found on disk can exhaust memory, time or the stack.
inline constexpr json::Limits kRecordLimits{};

// Never throws: a record that is unreadable, not a regular file (a link, a
// FIFO), too large or malformed is reported in the result.
RecordLoad load_perch_record(const Perch& perch);

// The same, throwing a Failure with its problem when the record is
// unreadable: for a command that must not act on a perch it knows nothing of.
RecordLoad load_perch_record_or_fail(const Perch& perch);

// Written atomically. Throws a Failure naming the file on failure.
void save_perch_record(const Perch& perch, const PerchRecord& record);

// Marks the record stopped, unless it is absent or stopped already. A
// malformed or unreadable record is reported on standard error and left as
// it is. Throws like save_perch_record.
void mark_record_stopped(const Perch& perch);

// The extra key holding the process identity (platform::process_identity) of
// the process a record names, so a pid that was given to another process
// since never counts as the holder.
inline constexpr std::string_view kHolderIdentityKey = "pid_identity";

// Makes `pid` the record's holder, with its identity.
void set_holder(PerchRecord& record, platform::ProcessId pid);

// What a command that starts a perch writes into its record.
struct PerchStart {
    std::string_view id;
    std::string_view mode;
    std::string_view state;
    std::string_view session;
    // The process that holds the perch, recorded with its identity
    // (set_holder); none when no process holds it yet (pid 0).
    std::optional<platform::ProcessId> holder;
    // The record this one replaces: when it is valid its extra keys stay, in
    // their order, so a rewrite loses nothing another version wrote.
    const RecordLoad* previous = nullptr;
};

// The record of a perch started now.
PerchRecord started_perch_record(const PerchStart& start);

// Whether the process the record names still holds the perch: the record is
// not stopped, and its pid runs. With an identity it must be that very
// process; a record without one (written by another tool) counts as held
// while any process of that pid runs.
bool holder_running(const PerchRecord& record);

// The line a command prints on standard error when it refuses a perch that
// another listener holds: "DUPLICATE: perch <id> is already held by pid <pid>".
void report_duplicate(std::string_view perch_id, platform::ProcessId holder);

// The current time as the records write it.
std::string utc_timestamp_now();

// A fresh session id in the form Claude Code uses (a random UUID), for a perch
// registered without one.
std::string random_session_id();

}  // namespace tool
