#include "tool/perch/live_agent.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tool/file_failure.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/shown.hpp"

namespace tool {

namespace {

using platform::Directory;

// The arguments `pid` was started with, or, where the system tells none,
// whether its executable has this program's file name.
bool started_as(platform::ProcessId pid, bool (*matches)(const std::vector<std::string>&, const LiveAgentIds&),
                const LiveAgentIds& ids) {
    const platform::ProcessImage image = platform::process_image(pid);
    if (image.arguments) return matches(*image.arguments, ids);
    const auto own = platform::current_exe();
    return image.executable && own && image.executable->filename() == own->filename();
}

bool wrapper_arguments(const std::vector<std::string>& args, const LiveAgentIds& ids) {
    return args.size() >= 3 && args[1] == "_psyche-wrapper" && args[2] == ids.agent;
}

bool poll_arguments(const std::vector<std::string>& args, const LiveAgentIds& ids) {
    return args.size() >= 3 && args[1] == "poll" && args[2] == ids.psyche &&
           std::find(args.begin(), args.end(), "--psyche") != args.end();
}

// Moves every message of `from` into `to`, renaming one whose name is taken
// so that neither message is lost. Anything but a regular file stays, and
// goes with the flat perch.
void merge_inbox(const Directory& from, const Directory& to) {
    for (const auto& entry : need(from.list(), "list", from.path())) {
        if (entry.kind != platform::EntryKind::regular) continue;
        auto moved = from.move(entry.name, to, entry.name);
        if (moved && moved->kind == platform::FileError::Kind::exists)
            moved = from.move(entry.name, to, "relocated-" + platform::unique_name_part() + "-" + entry.name);
        need(moved, "move", from.path_of(entry.name));
    }
}

}  // namespace

LiveAgentIds live_agent_ids(std::string_view agent_id) {
    require_valid_id("agent id", agent_id);
    LiveAgentIds ids{std::string(agent_id), psyche_id_of(agent_id)};
    require_valid_id("psyche perch id", ids.psyche);
    return ids;
}

bool wrapper_running(const PerchRecord& agent_record) {
    return agent_record.extra_json(kHolderIdentityKey) && holder_running(agent_record);
}

bool is_psyche_wrapper_of(platform::ProcessId pid, const LiveAgentIds& ids) {
    return started_as(pid, wrapper_arguments, ids);
}

bool is_psyche_poll_of(platform::ProcessId pid, const LiveAgentIds& ids) { return started_as(pid, poll_arguments, ids); }

void relocate_flat_psyche(const Directory& veskery, const LiveAgentIds& ids) {
    const auto flat = open_flat_perch(veskery, ids.psyche);
    if (!flat) return;
    // Checked before anything moves: a linked inbox would carry its target's
    // files into the data folder.
    const auto flat_inbox = open_inbox(*flat, /*create=*/false);
    const Perch agent = make_flat_perch(veskery, ids.agent);
    const auto nested =
        need(agent.dir.make_dir(perch_file::kNested), "open", agent.path_of(perch_file::kNested));
    const auto taken = need(nested.info(ids.psyche), "look at", nested.path_of(ids.psyche));
    if (taken.kind == platform::EntryKind::missing) {
        need(veskery.move(ids.psyche, nested, ids.psyche), "move", flat->path());
    } else {
        const auto target = open_nested_perch(veskery, ids.agent, ids.psyche);
        if (flat_inbox && target) merge_inbox(*flat_inbox, *open_inbox(*target, /*create=*/true));
        need(veskery.remove_tree(ids.psyche), "remove", flat->path());
    }
    fmt::print(stderr, "vesk: moved psyche perch {} from {} to {}\n", ids.psyche, shown(flat->path()),
               shown(nested.path_of(ids.psyche)));
}

}  // namespace tool
