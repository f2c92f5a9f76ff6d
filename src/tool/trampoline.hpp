#pragma once

// The trampoline: before the words are even parsed, a copy of the tool that
// finds a newer installed copy runs that copy in its place.

#include <string>
#include <vector>

#include "tool/locations.hpp"

namespace tool {

// With a hand-off target and no guard, announces "HANDOFF: trampoline -> <path>"
// on standard error and replaces this process with the target, given the same
// arguments and the guard. Returns when there is nothing to do, or when the
// replacement failed (after saying so), and the run goes on here.
void trampoline_to_newer_copy(const std::vector<std::string>& words, const Locations& locations);

}  // namespace tool
