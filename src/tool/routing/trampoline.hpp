#pragma once

// The trampoline: before the words are even parsed, a copy of the tool that
// finds a newer installed copy runs that copy in its place.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tool {

// With a hand-off target (see resolve_handoff_target) and no guard, announces "HANDOFF: trampoline -> <path>"
// on standard error and replaces this process with the target, given the same
// arguments and the guard. Returns when there is nothing to do, or when the
// replacement failed (after saying so), and the run goes on here.
void trampoline_to_newer_copy(const std::vector<std::string>& words,
                              const std::optional<std::filesystem::path>& target);

// Whether trampoline_to_newer_copy will hand this run to `target`.
bool trampoline_due(const std::optional<std::filesystem::path>& target);

}  // namespace tool
