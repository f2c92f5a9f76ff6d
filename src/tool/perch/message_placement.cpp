#include "tool/perch/message_placement.hpp"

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

// Names clash only when two senders read the same clock with the same pid and
// counter (pid namespaces sharing a data folder); a few tries are plenty.
constexpr int kNameTries = 8;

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
    if (in_inbox.kind != platform::EntryKind::missing) return false;
    const auto marks = need_if_there(perch.dir.open_dir(perch_file::kDeliveryMarks), "open",
                                     perch.path_of(perch_file::kDeliveryMarks));
    return !marks || need(marks->info(name), "look at", marks->path_of(name)).kind == platform::EntryKind::missing;
}

// A name no message of the perch has. Every sender picks it under the id's
// lock, so the name is still free when the message moves in.
std::string free_message_name(const Perch& perch, const platform::Directory& inbox,
                              const std::optional<std::string>& from) {
    std::string name = message_file_name(from);
    for (int tries = 1; !name_free(perch, inbox, name); ++tries) {
        if (tries == kNameTries)
            throw Failure(fmt::format("cannot find a free name for a message in {}: {} names in a row were taken; "
                                      "nothing was sent",
                                      shown(inbox.path()), kNameTries),
                          Failure::Kind::not_done);
        const std::string taken = std::exchange(name, message_file_name(from));
        warn("message name {} was taken by another sender; this message is {}", taken, name);
    }
    return name;
}

}  // namespace

std::optional<Perch> perch_for_message(const platform::Directory& veskery, const PerchLock& lock) {
    const std::string& id = lock.id();
    const PerchPlaces found = places_of_id(veskery, id);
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

std::string place_message(const Perch& perch, const PerchLock& lock, std::string_view body,
                          const std::optional<std::string>& from,
                          const std::function<void(const std::string& name)>& before_placing) {
    lock.require_for(perch.id);
    const auto inbox = open_inbox(perch, /*create=*/true);
    std::string name = free_message_name(perch, *inbox, from);
    // Staged in the perch directory, not the inbox: a listener takes every
    // file it finds in the inbox and must never see half a message.
    const std::string staged = platform::staging_name_for(name);
    need(perch.dir.write_atomically(staged, body), "write", perch.path_of(staged));
    try {
        before_placing(name);
    } catch (...) {
        (void)perch.dir.remove_file(staged);
        throw;
    }
    // The move never replaces: a message of a writer that takes no lock (an
    // earlier copy) that took the name meanwhile stays, and this one is not
    // sent, which its exit code and this message say, the line said before
    // notwithstanding.
    if (const auto moved = perch.dir.move(staged, *inbox, name)) {
        (void)perch.dir.remove_file(staged);
        throw Failure(fmt::format("cannot move {} into place as {}: {}; nothing was sent, though SENT was said",
                                  shown(perch.path_of(staged)), shown(inbox->path_of(name)), shown(moved->reason)),
                      Failure::Kind::not_done);
    }
    // A poll must not take the backlog for the whole inbox now.
    forget_backlog(perch, lock);
    return name;
}

}  // namespace tool
