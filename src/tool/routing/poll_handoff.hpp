#pragma once

// What a poll does about a newer installed copy before it serves its perch:
// a hand-off child bubbles the decision up, a poll under a wrapper defers to
// the wrapper, and a chain root relays the run to the newer copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/base/locations.hpp"

namespace tool {

// How many newer copies a chain root follows before it gives up.
inline constexpr int kMaxRelayHops = 4;

// For a hand-off child or a poll under a wrapper with a target: prints the
// tag ("HANDOFF_BUBBLE:<id>" or "HANDOFF_DEFER:<id>") and returns the exit
// code that tells the starter. Nothing for a chain root.
std::optional<int> defer_to_starter(std::string_view perch_id, const std::filesystem::path& target);

// The chain root's relay: runs `target` as a child with the same arguments,
// VESK_HANDOFF_CHILD and the guard, its standard streams passed straight
// through, and returns its exit code. When the child bubbles, resolves the
// target again and relays to that copy, at most kMaxRelayHops times. Returns
// nothing when this copy should serve the perch after all: the child could not
// be started, or the manifest no longer names another copy.
std::optional<int> relay_poll(std::string_view perch_id, const std::vector<std::string>& words,
                              const Locations& locations, std::filesystem::path target);

}  // namespace tool
