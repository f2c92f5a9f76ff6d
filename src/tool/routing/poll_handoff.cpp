#include "tool/routing/poll_handoff.hpp"

#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/routing/handoff_target.hpp"

namespace tool {

namespace fs = std::filesystem;

std::optional<Deferral> defer_to_starter(std::string_view perch_id, const fs::path& target) {
    const std::string newer = shown(target);
    if (flag_is_on(kHandoffChild)) {
        write_standard_error(fmt::format("HANDOFF_BUBBLE:{} newer={}\n", perch_id, newer));
        return Deferral::bubble_to_chain_root;
    }
    if (flag_is_on(kUnderWrapper)) {
        write_standard_error(fmt::format("HANDOFF_DEFER:{} newer={}\n", perch_id, newer));
        return Deferral::defer_to_wrapper;
    }
    return std::nullopt;
}

RelayOutcome relay_poll(std::string_view perch_id, const std::vector<std::string>& words, const Locations& locations,
                        fs::path target) {
    platform::LaunchRequest request;
    request.args.assign(words.begin() + (words.empty() ? 0 : 1), words.end());
    request.env_overrides = {{std::string(kHandoffChild), "1"}, {std::string(kTrampolineGuard), "1"}};
    // Not even a kill of this root leaves the copy it relays to running on its own.
    request.die_with_parent = true;

    for (int hop = 1; hop <= kMaxRelayHops; ++hop) {
        write_standard_error(fmt::format("HANDOFF:{} target={}\n", perch_id, shown(target)));
        std::fflush(nullptr);  // our lines must stand before the child's on shared streams
        request.program = target;
        // A signal that would end this root is passed on to the copy it
        // relays to, which ends first: the root never leaves it running alone.
        const auto outcome = platform::run_relayed(request);
        if (const auto* failure = std::get_if<platform::LaunchError>(&outcome)) {
            warn("cannot relay perch {} to {}: {}; serving it here", perch_id, shown(target), shown(failure->message));
            return {RelayOutcome::Kind::serve_here, 0, std::nullopt};
        }
        const auto& ended = std::get<platform::RelayedEnd>(outcome);
        if (ended.signal) return {RelayOutcome::Kind::copy_ended, 0, ended.signal};
        if (!ended.exit_code) {
            warn("the relayed copy {} ended without an exit code", shown(target));
            return {RelayOutcome::Kind::given_up, 0, std::nullopt};
        }
        const int code = *ended.exit_code;
        if (code != kExitBubble) return {RelayOutcome::Kind::copy_ended, code, std::nullopt};

        auto newer = resolve_handoff_target(locations);
        if (!newer) {
            warn("{} deferred, but the plugin manifest names no other copy now; serving perch {} here", shown(target),
                 perch_id);
            return {RelayOutcome::Kind::serve_here, 0, std::nullopt};
        }
        target = std::move(*newer);
    }
    warn("gave up relaying perch {} after {} hops: every copy deferred to a newer one (last named: {})", perch_id,
         kMaxRelayHops, shown(target));
    return {RelayOutcome::Kind::given_up, 0, std::nullopt};
}

}  // namespace tool
