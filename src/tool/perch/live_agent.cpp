#include "tool/perch/live_agent.hpp"

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "tool/perch/atomic_file.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace fs = std::filesystem;

LiveAgentPerches live_agent_perches(const fs::path& veskery, std::string_view agent_id) {
    require_valid_id("agent id", agent_id);
    const std::string psyche_id = psyche_id_of(agent_id);
    require_valid_id("psyche perch id", psyche_id);
    return LiveAgentPerches{flat_perch(veskery, agent_id), nested_perch(veskery, agent_id, psyche_id)};
}

bool wrapper_running(const PerchRecord& agent_record) {
    if (agent_record.state == perch_state::kStopped || agent_record.pid == 0) return false;
    const auto recorded = agent_record.extra_string(kWrapperIdentityKey);
    if (!recorded) return false;
    const auto identity = platform::process_identity(agent_record.pid);
    return identity && *identity == *recorded;
}

namespace {

// Moves every message of `from_inbox` into `to_inbox`, renaming one whose
// name is taken so that neither message is lost.
void merge_inbox(const fs::path& from_inbox, const fs::path& to_inbox) {
    std::error_code error;
    if (!fs::is_directory(from_inbox, error)) return;
    fs::create_directories(to_inbox);
    for (const auto& entry : fs::directory_iterator(from_inbox)) {
        fs::path destination = to_inbox / entry.path().filename();
        if (fs::exists(fs::symlink_status(destination)))
            destination = to_inbox / platform::path_from_utf8("relocated-" + unique_name_part() + "-" +
                                                              platform::path_to_utf8(entry.path().filename()));
        fs::rename(entry.path(), destination);
    }
}

}  // namespace

void relocate_flat_psyche(const fs::path& veskery, const LiveAgentPerches& perches) {
    const Perch flat = flat_perch(veskery, perches.psyche.id);
    const auto flat_status = fs::symlink_status(flat.dir);
    if (!fs::exists(flat_status)) return;
    if (!fs::is_directory(flat_status)) {
        fmt::print(stderr, "vesk: leaving {} alone: it is not a perch directory\n", platform::path_to_utf8(flat.dir));
        return;
    }
    if (!fs::exists(fs::symlink_status(perches.psyche.dir))) {
        fs::create_directories(perches.psyche.dir.parent_path());
        fs::rename(flat.dir, perches.psyche.dir);
    } else {
        merge_inbox(flat.inbox(), perches.psyche.inbox());
        fs::remove_all(flat.dir);
    }
    fmt::print(stderr, "vesk: moved psyche perch {} from {} to {}\n", perches.psyche.id,
               platform::path_to_utf8(flat.dir), platform::path_to_utf8(perches.psyche.dir));
}

}  // namespace tool
