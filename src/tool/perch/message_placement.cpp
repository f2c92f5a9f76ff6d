#include "tool/perch/message_placement.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/backlog.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch_record.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

namespace {

using platform::EntryKind;

// Names clash only when two senders read the same clock with the same pid and
// counter (pid namespaces sharing a data folder) or a writer that takes no
// lock (an earlier copy) picks the name; a few tries are plenty.
constexpr int kNameTries = 8;

// The prefix of a staged message in the perch folder: ".sent-<name>". Hidden
// (no id or message name starts with '.'), and unlike a temporary file of a
// write in progress never removed as litter: it is a sent message.
constexpr std::string_view kSentPrefix = ".sent-";

// Whether the perch exists and a running process holds it. A record that
// cannot be read makes the caller look further, not guess.
bool held(const std::optional<Perch>& perch) {
    if (!perch) return false;
    const RecordLoad load = load_perch_record(*perch);
    return load.status == RecordLoad::Status::valid && holder_running(load.record);
}

// Whether no message and no delivery mark has `name` (a mark whose message a
// retention pass just removed would have a listener pass a new one over).
bool name_free(const Perch& perch, const platform::Directory& inbox, const std::string& name) {
    const auto in_inbox = need(inbox.info(name), "look at", inbox.path_of(name));
    if (in_inbox.kind != EntryKind::missing) return false;
    const auto marks = need_if_there(perch.dir.open_dir(perch_file::kDeliveryMarks), "open",
                                     perch.path_of(perch_file::kDeliveryMarks));
    return !marks || need(marks->info(name), "look at", marks->path_of(name)).kind == EntryKind::missing;
}

// The time of the last message sent under the id's lock, as the lock keeps
// it; 0 when none was kept (or the note is not one of ours).
std::int64_t last_stamp(const PerchLock& lock) {
    const std::string note = lock.read_note();
    std::int64_t stamp = 0;
    const auto end = note.find('\n');
    if (end == std::string::npos) return 0;
    const auto [stop, error] = std::from_chars(note.data(), note.data() + end, stamp);
    // One short of the largest, so that the next one is still a number.
    const bool ours = error == std::errc() && stop == note.data() + end && stamp > 0;
    return ours ? std::min(stamp, std::numeric_limits<std::int64_t>::max() - 1) : 0;
}

// The message name for `stamp`: "<stamp>-<pid>-<n>[@from].msg" (inbox.hpp).
std::string name_at(std::int64_t stamp, const std::optional<std::string>& from) {
    return message_file_name(from, platform::unique_name_part_at(stamp));
}

// The next time under the lock: the clock, or just past the last message's
// time when the clock reads earlier (stepped back, or another container's
// clock behind). Kept with the lock before the message is staged, so the next
// sender picks a later one also after a power loss.
std::int64_t next_stamp(const PerchLock& lock) {
    const std::int64_t stamp = std::max(platform::wall_clock_ns(), last_stamp(lock) + 1);
    lock.write_note(fmt::format("{:020}\n", stamp));
    return stamp;
}

// What follows the unique part of a message name of ours: "@from.msg" or
// ".msg".
std::string_view tail_of(std::string_view name) {
    const auto at = name.find('@');
    if (at != std::string_view::npos) return name.substr(at);
    return name.ends_with(".msg") ? name.substr(name.size() - 4) : std::string_view();
}

// A free name for a message whose own name another writer took (one that
// takes no lock): the next time under the lock, so it keeps its place in
// the order of sending (nothing was sent under the lock after it).
std::string free_name_for(const Perch& perch, const PerchLock& lock, const platform::Directory& inbox,
                          const std::string& name) {
    for (int tries = 0; tries < kNameTries; ++tries) {
        std::string other = platform::unique_name_part_at(next_stamp(lock)) + std::string(tail_of(name));
        if (name_free(perch, inbox, other)) return other;
    }
    throw Failure(fmt::format("cannot find a free name for message {} in {}", shown(name), shown(inbox.path())),
                  Failure::Kind::not_done);
}

// Moves the staged message `staged` into the inbox as `name`, or under a
// free name when another message took `name` meanwhile: a sent message is
// never dropped for a clash. The name it went in under.
std::string move_into_inbox(const Perch& perch, const PerchLock& lock, const platform::Directory& inbox,
                            const std::string& staged, std::string name) {
    for (int tries = 0;; ++tries) {
        const auto moved = perch.dir.move(staged, inbox, name);
        if (!moved) return name;
        if (moved->kind != platform::FileError::Kind::exists || tries == kNameTries)
            fail_file("move", perch.path_of(staged), *moved);
        const std::string taken = std::exchange(name, free_name_for(perch, lock, inbox, name));
        warn("message name {} was taken by another writer; the message sent as {} is {}", taken, taken, name);
    }
}

// A name no message of the perch has, later than every name sent under this
// lock before (next_stamp).
std::string free_message_name(const Perch& perch, const PerchLock& lock, const platform::Directory& inbox,
                              const std::optional<std::string>& from) {
    std::string name = name_at(next_stamp(lock), from);
    for (int tries = 1; !name_free(perch, inbox, name); ++tries) {
        if (tries == kNameTries)
            throw Failure(fmt::format("cannot find a free name for a message in {}: {} names in a row were taken; "
                                      "nothing was sent",
                                      shown(inbox.path()), kNameTries),
                          Failure::Kind::not_done);
        const std::string taken = std::exchange(name, name_at(next_stamp(lock), from));
        warn("message name {} was taken by another sender; this message is {}", taken, name);
    }
    return name;
}

std::vector<std::string> staged_messages(const Perch& perch) {
    std::vector<std::string> names;
    for (auto& entry : need(perch.dir.list(), "list", perch.path()))
        if (entry.kind == EntryKind::regular && entry.name.starts_with(kSentPrefix) &&
            entry.name.size() > kSentPrefix.size())
            names.push_back(std::move(entry.name));
    // In the order they were sent.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<Perch> perch_for_message(const platform::Directory& veskery, const PerchLock& lock) {
    const std::string& id = lock.id();
    PerchPlaces found = places_of_id(veskery, id);
    if (found.places.empty() && found.complete) {
        // None that the index knows of. A perch a copy that keeps no index
        // (an earlier one) laid is found by a scan, which costs as many
        // perches as the data folder holds but is made only where the message
        // would have nowhere to go; what it finds is entered, so the next
        // message finds it at once.
        found = find_perches_with_id(veskery, id);
        for (const auto& place : found.places)
            if (place.parent) enter_nested_place(veskery, *place.parent, place.id);
    }
    std::optional<PerchPlace> unheld;
    for (const auto& place : found.places) {
        auto perch = open_perch(veskery, place);
        if (held(perch)) return perch;
        // Sorted by id, then parent, with no parent first: the flat one wins.
        if (perch && !unheld) unheld = place;
    }
    if (!found.complete)
        throw Failure(fmt::format("cannot tell where the listener of perch {} is: not every folder of the data "
                                  "folder could be read; nothing was sent",
                                  id),
                      Failure::Kind::not_done);
    if (!unheld) return std::nullopt;
    return open_perch(veskery, *unheld);
}

std::size_t place_sent_messages(const Perch& perch, const PerchLock& lock) {
    lock.require_for(perch.id);
    const auto staged = staged_messages(perch);
    if (staged.empty()) return 0;
    const auto inbox = open_inbox(perch, /*create=*/true);
    for (const auto& file : staged) {
        const std::string name = file.substr(kSentPrefix.size());
        const std::string placed =
            move_into_inbox(perch, lock, *inbox, file,
                            name_free(perch, *inbox, name) ? name : free_name_for(perch, lock, *inbox, name));
        warn("placed message {} in {}: its sender ended after it was sent", placed, shown(inbox->path()));
    }
    forget_backlog(perch, lock);
    return staged.size();
}

bool has_sent_messages(const Perch& perch) {
    const auto listed = perch.dir.list();
    const auto* entries = std::get_if<std::vector<platform::DirEntry>>(&listed);
    return entries && std::any_of(entries->begin(), entries->end(),
                                  [](const platform::DirEntry& entry) { return entry.name.starts_with(kSentPrefix); });
}

std::string place_message(const Perch& perch, const PerchLock& lock, std::string_view body,
                          const std::optional<std::string>& from,
                          const std::function<void(const std::string& name)>& before_placing) {
    lock.require_for(perch.id);
    place_sent_messages(perch, lock);
    const auto inbox = open_inbox(perch, /*create=*/true);
    std::string name = free_message_name(perch, lock, *inbox, from);
    // Staged in the perch folder, not the inbox: a listener (of any copy)
    // takes every file it finds in the inbox. Flushed, then its name flushed
    // with the folder: from here the message is sent, whatever happens next.
    const std::string staged = std::string(kSentPrefix) + name;
    need(perch.dir.write_atomically(staged, body), "write", perch.path_of(staged));
    try {
        need(perch.dir.sync(), "flush", perch.path());
        before_placing(name);
    } catch (...) {
        // Not sent after all (not on the disk for sure, or SENT not said):
        // gone, also after a power loss as far as the system lets it.
        (void)perch.dir.remove_file(staged);
        (void)perch.dir.sync();
        throw;
    }
    std::string placed;
    try {
        placed = move_into_inbox(perch, lock, *inbox, staged, name);
    } catch (const Failure& failure) {
        // Sent all the same: the next command that holds the lock places it.
        warn("{}; message {} is sent and waits in {} until the next command on perch {} places it", failure.what(),
             name, shown(perch.path()), perch.id);
        return name;
    }
    // A poll must not take the backlog for the whole inbox now.
    forget_backlog(perch, lock);
    return placed;
}

}  // namespace tool
