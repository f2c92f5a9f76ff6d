// whoami: the online perch that belongs to the caller's Claude Code session.

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

int run_whoami(const CommandContext& context) {
    const auto session = read_variable(kSessionId);
    if (!session || session->empty())
        throw Failure("VESK_SESSION_ID is not set, so no perch can be matched to this session",
                      Failure::Kind::not_done);
    require_valid_session_id(kSessionId, *session);
    if (const auto veskery = open_veskery(require_data_root(context.locations))) {
        for (const auto& scanned : scan_perches(*veskery).perches) {
            if (scanned.online && scanned.record.session_id == *session) {
                print_line(scanned.place.id);
                return kExitOk;
            }
        }
    }
    warn("no online perch belongs to session {}", *session);
    return kExitFailure;
}

}  // namespace tool
