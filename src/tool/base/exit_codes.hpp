#pragma once

// The exit codes of the stand-in vesk. Scripts and the psyche wrapper act on
// them, so each has one meaning (src/tool/README.md, "Exit codes").
namespace tool {

inline constexpr int kExitOk = 0;
// The command ran and the answer is no: a duplicate listener, no perch for this
// session, an agent already running, an unknown target, a failed file operation.
inline constexpr int kExitFailure = 1;
// The words could not be used: a parse error, or an id that may not reach a path.
inline constexpr int kExitUsage = 2;
// "HANDOFF_DEFER:<id>": a poll under a wrapper found a newer installed copy;
// the wrapper re-runs itself from that copy. Shares the value of a usage error
// on purpose: that is the contract the wrapper and older copies rely on.
inline constexpr int kExitWrapperDefer = 2;
// The subcommand parses but this build does not carry it out.
inline constexpr int kExitNotProvided = 3;
// "HANDOFF_BUBBLE:<id>": a hand-off child found a newer installed copy and
// hands the decision back to the chain root that started it. The contract
// names this code HANDOFF_DEFER_EXIT_CODE.
inline constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
inline constexpr int kExitBubble = HANDOFF_DEFER_EXIT_CODE;

}  // namespace tool
