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

// How a poll with a target hands the decision back to the process that
// started it; the poll command turns it into the exit code its starter reads.
enum class Deferral {
    bubble_to_chain_root,  // a hand-off child: "HANDOFF_BUBBLE:<id>"
    defer_to_wrapper,      // a poll under a wrapper: "HANDOFF_DEFER:<id>"
};

// For a hand-off child or a poll under a wrapper with a target: prints the
// tag and says which deferral it is. Nothing for a chain root.
std::optional<Deferral> defer_to_starter(std::string_view perch_id, const std::filesystem::path& target);

// How a chain root's relay ended; the poll command turns it into its exit code.
struct RelayOutcome {
    enum class Kind {
        // This copy serves the perch after all: the child could not be
        // started, or the manifest no longer names another copy.
        serve_here,
        // A relayed copy ended with `exit_code`, or was ended by `signal`;
        // the root ends the same way.
        copy_ended,
        // The relay failed, said on standard error: every copy deferred to
        // a newer one.
        given_up,
    };
    Kind kind = Kind::serve_here;
    int exit_code = 0;          // for copy_ended without a signal
    std::optional<int> signal;  // for copy_ended by a signal (POSIX)
};

// The chain root's relay: runs `target` as a child with the same arguments,
// VESK_HANDOFF_CHILD and the guard, its standard streams passed straight
// through, and waits for it. When the child bubbles, resolves the target
// again and relays to that copy, at most kMaxRelayHops times.
RelayOutcome relay_poll(std::string_view perch_id, const std::vector<std::string>& words, const Locations& locations,
                        std::filesystem::path target);

}  // namespace tool
