#include "store_checks/known_faults.hpp"

namespace store_checks {

namespace {

constexpr KnownFault kKnownFaults[] = {
    {"live-start+nested-poll", "one-listener", "",
     "a poll of a-psyche typed in the nested place between live start laying the psyche perch and recording the "
     "wrapper registers (the agent is not live yet), and live start takes that registration for its wrapper's poll: "
     "it says STARTED while the stray serves the psyche and the wrapper's polls are refused"},
    {"concurrent", "serves", "did not come up: it ended before its poll registered",
     "the wrapper a live start ran hands over to a newer copy before the start saw its poll registered; the start "
     "then sees its wrapper ended and no poll holding the psyche (between two polls of the next generation), fails, "
     "and ends the next generation, which served"},
};

}  // namespace

const KnownFault* known_fault(std::string_view search, std::string_view invariant, std::string_view detail) {
    for (const auto& known : kKnownFaults)
        if (known.search == search && known.invariant == invariant && detail.find(known.detail) != detail.npos)
            return &known;
    return nullptr;
}

}  // namespace store_checks
