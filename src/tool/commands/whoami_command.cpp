// whoami: the online perch that belongs to the caller's Claude Code session.

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "tool/commands/commands.hpp"
#include "tool/environment_flags.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

int run_whoami(const CommandContext& context) {
    const auto session = platform::get_env(kSessionId);
    if (!session || session->empty())
        throw CommandFailure("vesk: VESK_SESSION_ID is not set, so no perch can be matched to this session",
                             kExitFailure);
    for (const auto& scanned : scan_perches(require_veskery(context.locations))) {
        if (scanned.online && scanned.record.session_id == *session) {
            fmt::print("{}\n", scanned.perch.id);
            return kExitOk;
        }
    }
    fmt::print(stderr, "vesk: no online perch belongs to session {}\n", *session);
    return kExitFailure;
}

}  // namespace tool
