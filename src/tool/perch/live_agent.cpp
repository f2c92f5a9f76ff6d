#include "tool/perch/live_agent.hpp"

#include <cstdint>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/writer.hpp"

#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/perch/backlog.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace {

using platform::Directory;

constexpr auto kEndLook = std::chrono::milliseconds(10);

bool wrapper_arguments(const std::vector<std::string>& args, const LiveAgentIds& ids) {
    return args.size() >= 3 && args[1] == "_psyche-wrapper" && args[2] == ids.agent;
}

// Why the flat `A-psyche` folder is not A's earlier psyche perch that may be
// moved, or nothing when it is.
std::optional<std::string> not_movable(const Perch& flat) {
    const RecordLoad load = load_perch_record(flat);
    switch (load.status) {
        case RecordLoad::Status::absent: return "it has no perch record";
        case RecordLoad::Status::malformed:
        case RecordLoad::Status::unreadable: return load.problem;
        case RecordLoad::Status::valid: break;
    }
    if (load.record.state != perch_state::kPsyche)
        return fmt::format("its record says state {}, so it is the perch of another listener or agent",
                           json::quoted(load.record.state));
    if (holder_running(load.record)) return fmt::format("pid {} holds it", load.record.pid);
    return std::nullopt;
}

// Moves every message of the flat perch's inbox into the nested one's,
// renaming one whose name is taken so that neither message is lost. A
// delivered message is marked delivered in its new place before it moves, so
// a kill between the two leaves a mark without a message (swept later), never
// a delivered message unmarked. Anything but a regular file stays, and goes
// with the flat perch.
void merge_inbox(const Perch& flat, const Directory& from, const Perch& nested, const Directory& to) {
    const DeliveryMarks from_marks = DeliveryMarks::open(flat, from);
    DeliveryMarks to_marks = DeliveryMarks::open(nested, to);
    for (const auto& entry : need(from.list(), "list", from.path())) {
        if (entry.kind != platform::EntryKind::regular) continue;
        const auto taken = need(to.info(entry.name), "look at", to.path_of(entry.name));
        const std::string new_name = taken.kind == platform::EntryKind::missing
                                         ? entry.name
                                         : "relocated-" + platform::unique_name_part() + "-" + entry.name;
        if (from_marks.names().contains(entry.name)) to_marks.mark(new_name);
        need(from.move(entry.name, to, new_name), "move", from.path_of(entry.name));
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
    const platform::ProcessImage image = platform::process_image(pid);
    if (image.arguments) return wrapper_arguments(*image.arguments, ids);
    const auto own = platform::current_exe();
    return image.executable && own && image.executable->filename() == own->filename();
}

std::string WrapperMark::own_text() {
    const auto pid = platform::current_pid();
    return fmt::format("{}:{}", pid, platform::process_identity(pid).value_or(""));
}

std::optional<WrapperMark> WrapperMark::from_text(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 10 || text.size() > 256) return std::nullopt;
    std::uint64_t pid = 0;
    for (const char c : text.substr(0, colon)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::string_view identity = text.substr(colon + 1);
    if (pid == 0 || pid > std::numeric_limits<platform::ProcessId>::max() || identity.empty()) return std::nullopt;
    for (const char c : identity)
        if (c < 0x21 || c > 0x7E) return std::nullopt;
    return WrapperMark{static_cast<platform::ProcessId>(pid), std::string(identity)};
}

std::string WrapperMark::json_text() const {
    json::Writer out;
    out.begin_object().key("pid").number(pid).key("identity").string(identity).end_object();
    return out.text();
}

std::optional<WrapperMark> starting_wrapper_of(const PerchRecord& psyche_record) {
    const std::string* mark_json = psyche_record.extra_json(kStartingWrapperKey);
    const auto mark = mark_json ? json::Document::parse(*mark_json) : std::nullopt;
    if (!mark) return std::nullopt;
    const auto pid = mark->root().member("pid");
    // 0 for none: no process has it.
    const std::uint64_t pid_value = pid ? pid->as_unsigned().value_or(0) : 0;
    const auto identity = mark->root().member("identity");
    const auto identity_text = identity ? identity->as_string() : std::nullopt;
    if (pid_value == 0 || pid_value > std::numeric_limits<platform::ProcessId>::max() || !identity_text ||
        identity_text->empty())
        return std::nullopt;
    return WrapperMark{static_cast<platform::ProcessId>(pid_value), std::string(*identity_text)};
}

bool poll_started_by_wrapper(const PerchRecord& psyche_record, const PerchRecord& agent_record,
                             const LiveAgentIds& ids) {
    const auto starter = starting_wrapper_of(psyche_record);
    if (!starter) return false;
    if (agent_record.extra_string(kHolderIdentityKey) == starter->identity) return true;
    return platform::process_identity(starter->pid) == starter->identity && is_psyche_wrapper_of(starter->pid, ids);
}

bool wait_for_holder_to_end(const PerchRecord& record, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (holder_running(record)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kEndLook);
    }
    return true;
}

void relocate_flat_psyche(const Directory& veskery, const LiveAgentIds& ids, const PerchLock& psyche_lock) {
    psyche_lock.require_for(ids.psyche);
    std::filesystem::path flat_path;
    {
        const auto flat = open_flat_perch(veskery, ids.psyche);
        if (!flat) return;
        flat_path = flat->path();
        if (const auto problem = not_movable(*flat))
            throw Failure(fmt::format("vesk: live agent {} not started: {} is not an earlier psyche perch of {} "
                                      "that may be moved: {}",
                                      ids.agent, shown(flat_path), ids.agent, *problem),
                          Failure::Kind::not_done);
        // Checked before anything moves: a linked inbox would carry its
        // target's files into the data folder.
        (void)open_inbox(*flat, /*create=*/false);
    }
    // Nothing below the flat perch is held open from here on: NTFS refuses
    // to rename a directory while a handle is open below it.
    const Perch agent = make_flat_perch(veskery, ids.agent);
    const auto nested = need(agent.dir.make_dir(perch_file::kNested), "open", agent.path_of(perch_file::kNested));
    const auto taken = need(nested.info(ids.psyche), "look at", nested.path_of(ids.psyche));
    bool moved_whole = false;
    if (taken.kind == platform::EntryKind::missing) {
        const auto moved = veskery.move(ids.psyche, nested, ids.psyche);
        // Someone else holding a handle below it (an indexer, a virus
        // scanner) keeps NTFS from moving the folder: its messages move one
        // by one instead, below.
        if (moved && moved->kind != platform::FileError::Kind::other) fail_file("move", flat_path, *moved);
        moved_whole = !moved;
    }
    if (!moved_whole) {
        const auto flat = open_flat_perch(veskery, ids.psyche);
        if (!flat) return;  // moved meanwhile: the caller holds the lock, so only by hand
        const Perch target = make_nested_perch(veskery, ids.agent, ids.psyche);
        if (const auto flat_inbox = open_inbox(*flat, /*create=*/false))
            merge_inbox(*flat, *flat_inbox, target, *open_inbox(target, /*create=*/true));
        forget_backlog(target, psyche_lock);
    }
    if (!moved_whole) need(veskery.remove_tree(ids.psyche), "remove", flat_path);
    fmt::print(stderr, "vesk: moved psyche perch {} from {} to {}\n", ids.psyche, shown(flat_path),
               shown(nested.path_of(ids.psyche)));
}

}  // namespace tool
