#include "tool/routing/poll_handoff.hpp"

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/shown.hpp"
#include "tool/routing/handoff_target.hpp"

namespace tool {

namespace fs = std::filesystem;

std::optional<int> defer_to_starter(std::string_view perch_id, const fs::path& target) {
    const std::string newer = shown(target);
    if (flag_is_on(kHandoffChild)) {
        fmt::print(stderr, "HANDOFF_BUBBLE:{} newer={}\n", perch_id, newer);
        return kExitBubble;
    }
    if (flag_is_on(kUnderWrapper)) {
        fmt::print(stderr, "HANDOFF_DEFER:{} newer={}\n", perch_id, newer);
        return kExitWrapperDefer;
    }
    return std::nullopt;
}

std::optional<int> relay_poll(std::string_view perch_id, const std::vector<std::string>& words,
                              const Locations& locations, fs::path target) {
    platform::LaunchRequest request;
    request.args.assign(words.begin() + (words.empty() ? 0 : 1), words.end());
    request.env_overrides = {{std::string(kHandoffChild), "1"}, {std::string(kTrampolineGuard), "1"}};
    // Not even a kill of this root leaves the copy it relays to running on its own.
    request.die_with_parent = true;

    for (int hop = 1; hop <= kMaxRelayHops; ++hop) {
        fmt::print(stderr, "HANDOFF:{} target={}\n", perch_id, shown(target));
        std::fflush(nullptr);  // our lines must stand before the child's on shared streams
        request.program = target;
        // A signal that would end this root is passed on to the copy it
        // relays to, which ends first: the root never leaves it running alone.
        const auto outcome = platform::run_relayed(request);
        if (const auto* failure = std::get_if<platform::LaunchError>(&outcome)) {
            fmt::print(stderr, "vesk: cannot relay perch {} to {}: {}; serving it here\n", perch_id, shown(target),
                       shown(failure->message));
            return std::nullopt;
        }
        const int code = std::get<int>(outcome);
        if (code == -1) {
            fmt::print(stderr, "vesk: the relayed copy {} ended without an exit code\n", shown(target));
            return kExitFailure;
        }
        if (code != kExitBubble) return code;

        auto newer = resolve_handoff_target(locations);
        if (!newer) {
            fmt::print(stderr,
                       "vesk: {} deferred, but the plugin manifest names no other copy now; serving perch {} here\n",
                       shown(target), perch_id);
            return std::nullopt;
        }
        target = std::move(*newer);
    }
    fmt::print(stderr,
               "vesk: gave up relaying perch {} after {} hops: every copy deferred to a newer one (last named: {})\n",
               perch_id, kMaxRelayHops, shown(target));
    return kExitFailure;
}

}  // namespace tool
