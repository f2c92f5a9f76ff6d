#include "tool/perch/live_agent.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/json.hpp"
#include "json/writer.hpp"

#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/backlog.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/message_placement.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace {

using platform::Directory;

constexpr auto kEndLook = std::chrono::milliseconds(10);

bool wrapper_arguments(const std::vector<std::string>& args, const LiveAgentIds& ids) {
    return args.size() >= 3 && args[1] == "_psyche-wrapper" && args[2] == ids.agent;
}

// The name the flat perch has while a relocation moves it: in the agent's
// nested/ folder, hidden from every scan (no id starts with '.'), so that the
// folder leaves the flat place in one step and the next `live start`
// recognises a relocation that was cut short.
std::string staging_name_of(const LiveAgentIds& ids) { return ".relocating-" + ids.psyche; }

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

// The entries of a perch's nested/ folder: the perches that belong to it.
std::vector<std::string> nested_entries(const Perch& perch) {
    const auto nested =
        need_if_there(perch.dir.open_dir(perch_file::kNested), "open", perch.path_of(perch_file::kNested));
    std::vector<std::string> names;
    if (nested)
        for (auto& entry : need(nested->list(), "list", nested->path())) names.push_back(std::move(entry.name));
    std::sort(names.begin(), names.end());
    return names;
}

// Moves every message of `from`'s inbox into the nested perch's, renaming one
// whose name is taken (by a message or a mark) so that neither message is
// lost. A delivered message is marked delivered in its new place before it
// moves, so a kill between the two leaves a mark without a message (swept
// later), never a delivered message unmarked. Each step is one create or one
// rename: a merge cut short is taken up again from what is left. Anything but
// a regular file stays where it is.
void merge_inbox(const Perch& from_perch, const Directory& from, const Perch& nested, const Directory& to) {
    const DeliveryMarks from_marks = DeliveryMarks::open(from_perch, from);
    DeliveryMarks to_marks = DeliveryMarks::open(nested, to);
    for (const auto& entry : need(from.list(), "list", from.path())) {
        if (entry.kind != platform::EntryKind::regular) continue;
        const auto taken = need(to.info(entry.name), "look at", to.path_of(entry.name));
        const std::string new_name = taken.kind == platform::EntryKind::missing &&
                                             !to_marks.names().contains(entry.name)
                                         ? entry.name
                                         : "relocated-" + platform::unique_name_part() + "-" + entry.name;
        if (from_marks.names().contains(entry.name)) to_marks.mark(new_name);
        need(from.move(entry.name, to, new_name), "move", from.path_of(entry.name));
    }
    // In their new place on the disk before the folder they left is removed.
    need(to.sync(), "flush", to.path());
    need(from.sync(), "flush", from.path());
}

// Merges the messages of `from` into the nested psyche perch, which is made
// when it is missing.
void merge_into_nested(const Directory& veskery, const Perch& from, const LiveAgentIds& ids, const PerchLock& lock) {
    // A message its sender staged and could not place moves with the rest.
    place_sent_messages(from, lock);
    const auto inbox = open_inbox(from, /*create=*/false);
    if (!inbox) return;
    const Perch target = make_nested_perch(veskery, ids.agent, ids.psyche);
    merge_inbox(from, *inbox, target, *open_inbox(target, /*create=*/true));
    forget_backlog(target, lock);
}

// Perches that belonged to the flat perch and moved with it (a poll with it
// as parent, registered between the check and the move) go back where their
// parent's id puts them, whole: no perch is carried off or removed.
void return_nested_perches(const Directory& veskery, const Perch& staged, const LiveAgentIds& ids) {
    const auto entries = nested_entries(staged);
    if (entries.empty()) return;
    const auto from = need(staged.dir.open_dir(perch_file::kNested), "open", staged.path_of(perch_file::kNested));
    const Perch flat = make_flat_perch(veskery, ids.psyche);
    const auto to = need(flat.dir.make_dir(perch_file::kNested), "open", flat.path_of(perch_file::kNested));
    for (const auto& name : entries) {
        need(from.move(name, to, name), "move back", from.path_of(name));
        warn("perch {} was registered under {} as it moved; it stays there", shown(name), ids.psyche);
    }
    // Back in place on the disk before the staged folder may be removed.
    need(to.sync(), "flush", to.path());
}

// Completes a relocation that a kill cut short, or that was just begun: the
// staged folder becomes the nested psyche perch, or, when that exists, its
// messages join the nested perch's and it is removed. Nothing when no
// relocation is under way.
bool finish_staged_relocation(const Directory& veskery, const Directory& nested_dir, const LiveAgentIds& ids,
                              const PerchLock& lock) {
    const std::string staging = staging_name_of(ids);
    const auto staged_path = nested_dir.path_of(staging);
    bool merge = false;
    {
        auto dir = need_if_there(nested_dir.open_dir(staging), "open", staged_path);
        if (!dir) return false;
        const Perch staged{ids.psyche, ids.agent, std::move(*dir)};
        return_nested_perches(veskery, staged, ids);
        const auto target = need(nested_dir.info(ids.psyche), "look at", nested_dir.path_of(ids.psyche));
        merge = target.kind != platform::EntryKind::missing;
        if (merge) merge_into_nested(veskery, staged, ids, lock);
    }
    // Nothing below the staged folder is held open from here on (NTFS
    // refuses to rename or remove a folder with a handle open below it).
    if (!merge) {
        // One rename, and the staged folder is the psyche perch.
        need(nested_dir.move(staging, nested_dir, ids.psyche), "move", staged_path);
    } else {
        // Only what is no message is left: a kill in the middle leaves part
        // of it, which the next start removes.
        need(nested_dir.remove_tree(staging), "remove", staged_path);
    }
    return true;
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
    return checked(pid, text.substr(colon + 1));
}

std::optional<WrapperMark> WrapperMark::checked(std::uint64_t pid, std::string_view identity) {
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
    return identity_text ? WrapperMark::checked(pid_value, *identity_text) : std::nullopt;
}

namespace {

// Whether `starter` names the agent's wrapper: the one its record names, or
// one that still runs as its wrapper though the record does not name it.
bool is_agents_wrapper(const WrapperMark& starter, const PerchRecord& agent_record, const LiveAgentIds& ids) {
    if (agent_record.extra_string(kHolderIdentityKey) == starter.identity) return true;
    return platform::process_identity(starter.pid) == starter.identity && is_psyche_wrapper_of(starter.pid, ids);
}

}  // namespace

bool poll_started_by_wrapper(const PerchRecord& psyche_record, const PerchRecord& agent_record,
                             const LiveAgentIds& ids) {
    const auto starter = starting_wrapper_of(psyche_record);
    return starter && is_agents_wrapper(*starter, agent_record, ids);
}

namespace {

// The record of agent `agent_id`'s own perch when it is a live agent's.
std::optional<PerchRecord> live_agent_record(const Directory& veskery, std::string_view agent_id) {
    if (id_problem(agent_id)) return std::nullopt;
    const auto agent = open_flat_perch(veskery, agent_id);
    if (!agent) return std::nullopt;
    RecordLoad load = load_perch_record_or_fail(*agent);
    if (load.status != RecordLoad::Status::valid || load.record.mode != perch_mode::kLive) return std::nullopt;
    return std::move(load.record);
}

}  // namespace

std::optional<std::string> live_agent_serving(const Directory& veskery, const PerchPlace& place) {
    std::string agent_id = place.parent ? *place.parent : place.id;
    if (place.parent && place.id != psyche_id_of(agent_id)) return std::nullopt;
    const auto record = live_agent_record(veskery, agent_id);
    if (!record || !wrapper_running(*record)) return std::nullopt;
    return agent_id;
}

bool served_by_another_wrapper(const Directory& veskery, const LiveAgentIds& ids,
                               const std::optional<WrapperMark>& starter) {
    const auto record = live_agent_record(veskery, ids.agent);
    if (!record || !wrapper_running(*record)) return false;
    return !starter || !is_agents_wrapper(*starter, *record, ids);
}

std::optional<std::string> agent_owning_psyche_id(const Directory& veskery, std::string_view id) {
    constexpr std::string_view kSuffix = "-psyche";
    if (!id.ends_with(kSuffix)) return std::nullopt;
    std::string agent_id(id.substr(0, id.size() - kSuffix.size()));
    if (!live_agent_record(veskery, agent_id)) return std::nullopt;
    return agent_id;
}

bool agent_stopped(const Directory& veskery, std::string_view agent_id) {
    const auto agent = open_flat_perch(veskery, agent_id);
    if (!agent) return true;
    const auto ready = need(agent->dir.info(perch_file::kReady), "look at", agent->path_of(perch_file::kReady));
    return ready.kind == platform::EntryKind::missing;
}

bool wait_for_holder_to_end(const PerchRecord& record, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (holder_running(record)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kEndLook);
    }
    return true;
}

void check_flat_psyche(const Directory& veskery, const LiveAgentIds& ids) {
    const auto flat = open_flat_perch(veskery, ids.psyche);
    if (!flat) return;
    std::optional<std::string> problem = not_movable(*flat);
    if (!problem) {
        const auto nested = nested_entries(*flat);
        if (!nested.empty())
            problem = fmt::format("perch {} is nested under it, and moving the folder would carry it off",
                                  shown(fmt::format("{}", fmt::join(nested, ", "))));
    }
    if (problem)
        throw Failure(fmt::format("live agent {} not started: {} is not an earlier psyche perch of {} "
                                  "that may be moved: {}",
                                  ids.agent, shown(flat->path()), ids.agent, *problem),
                      Failure::Kind::not_done);
    // A linked inbox would carry its target's files into the data folder.
    (void)open_inbox(*flat, /*create=*/false);
}

void relocate_flat_psyche(const Directory& veskery, const LiveAgentIds& ids, const PerchLock& psyche_lock) {
    psyche_lock.require_for(ids.psyche);
    const Perch agent = make_flat_perch(veskery, ids.agent);
    const auto nested_dir = need(agent.dir.make_dir(perch_file::kNested), "open", agent.path_of(perch_file::kNested));
    if (finish_staged_relocation(veskery, nested_dir, ids, psyche_lock))
        warn("finished moving psyche perch {} into {}", ids.psyche, shown(nested_dir.path_of(ids.psyche)));
    std::filesystem::path flat_path;
    {
        const auto flat = open_flat_perch(veskery, ids.psyche);
        if (!flat) return;
        flat_path = flat->path();
    }
    // Nothing below the flat perch is held open here: NTFS refuses to rename
    // a directory while a handle is open below it.
    const std::string staging = staging_name_of(ids);
    if (const auto moved = veskery.move(ids.psyche, nested_dir, staging)) {
        // Someone else holding a handle below it (an indexer, a virus
        // scanner) keeps NTFS from moving the folder: its messages move one
        // by one, each in one step, and the folder, record and all, stays
        // for the next start to move.
        if (moved->kind != platform::FileError::Kind::other) fail_file("move", flat_path, *moved);
        if (const auto flat = open_flat_perch(veskery, ids.psyche)) merge_into_nested(veskery, *flat, ids, psyche_lock);
        fail_file("move", flat_path, *moved);
    }
    finish_staged_relocation(veskery, nested_dir, ids, psyche_lock);
    warn("moved psyche perch {} from {} to {}", ids.psyche, shown(flat_path), shown(nested_dir.path_of(ids.psyche)));
}

}  // namespace tool
