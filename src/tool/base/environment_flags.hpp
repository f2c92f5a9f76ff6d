#pragma once

// The environment variables that tie copies of the tool together, and the
// one way the tool reads its environment: by a name from the shared list
// (tool_environment/variables.hpp), which the suite's launcher uses too.

#include <optional>
#include <string>

#include "tool_environment/variables.hpp"

namespace tool {

using tool_environment::ListedName;

// Set to "1" on a run that a trampoline or a relay started: it must not
// trampoline again.
inline constexpr ListedName kTrampolineGuard = "ZEL_TRAMPOLINE_GUARD";
// Set to "1" on the child a chain root relays a poll to.
inline constexpr ListedName kHandoffChild = "VESK_HANDOFF_CHILD";
// Set to "1" on the poll a psyche wrapper runs.
inline constexpr ListedName kUnderWrapper = "VESK_UNDER_WRAPPER";
// Set by the psyche wrapper on its poll to the path of an installed copy it
// could not run: that copy is no hand-off target for the poll.
inline constexpr ListedName kUnusableTarget = "VESK_HANDOFF_UNUSABLE";
// The Claude Code session the caller belongs to (whoami, the session a perch records).
inline constexpr ListedName kSessionId = "VESK_SESSION_ID";

// How many delivered messages a perch keeps in its inbox (a whole number);
// older ones are removed (perch/delivery_marks.hpp).
inline constexpr ListedName kKeepDelivered = "VESK_KEEP_DELIVERED";
// Set by the psyche wrapper on its poll to the wrapper's own process
// identity, which the poll records: the mark of a poll a wrapper of this
// agent started, which a later start or a stop may end.
inline constexpr ListedName kStartingWrapper = "VESK_PSYCHE_WRAPPER";

// The variable's value, or none when it is not set. The only place the tool
// reads its environment.
std::optional<std::string> read_variable(ListedName name);

// The kStartingWrapper mark this process was started with, taken out of its
// environment by the first call, which comes before anything is started: the
// mark reaches the poll the wrapper started and nothing that poll starts (a
// relay child, a newer copy), so nothing else can pass for a poll of the
// wrapper's and be signalled as one.
const std::optional<std::string>& take_wrapper_mark();

// Whether the variable holds exactly "1"; any other value, or none, is off.
bool flag_is_on(ListedName name);

}  // namespace tool
