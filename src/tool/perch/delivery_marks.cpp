#include "tool/perch/delivery_marks.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/legacy_delivery_record.hpp"

namespace tool {

namespace {

using platform::Directory;
using platform::EntryKind;
using platform::FileError;

// The marker directory, or nothing when it is absent.
std::optional<Directory> open_marks(const Perch& perch) {
    return need_if_there(perch.dir.open_dir(perch_file::kDeliveryMarks), "open the delivery marks",
                         perch.path_of(perch_file::kDeliveryMarks));
}

// An earlier version's delivery record, parsed, or nothing when there is none.
std::optional<LegacyDeliveryNames> read_legacy_record(const Perch& perch) {
    const auto text = need_if_there(perch.dir.read(perch_file::kLegacyDeliveryRecord, kMaxLegacyDeliveryRecordBytes),
                                    "read the delivery record", perch.path_of(perch_file::kLegacyDeliveryRecord));
    if (!text) return std::nullopt;
    return parse_legacy_delivery_record(*text);
}

std::unordered_set<std::string> names_in(const Directory& dir, std::string_view what) {
    std::unordered_set<std::string> names;
    for (auto& entry : need(dir.list(), fmt::format("list {}", what), dir.path())) names.insert(std::move(entry.name));
    return names;
}

// The marks in delivered/: its regular files. Anything else there (a
// directory, a link, a FIFO) is no mark, is passed over with a warning as the
// inbox passes over what is no message, and is never removed by a sweep.
std::unordered_set<std::string> marks_in(const Directory& marks) {
    std::unordered_set<std::string> names;
    for (auto& entry : need(marks.list(), "list the delivery marks", marks.path())) {
        if (entry.kind != EntryKind::regular) {
            warn("passing over {}: it is no delivery mark (not a regular file)", shown(marks.path_of(entry.name)));
            continue;
        }
        names.insert(std::move(entry.name));
    }
    return names;
}

platform::FileStatus mark_in(const Directory& marks, const std::string& name) {
    auto made = marks.create_new(name);
    if (made && made->kind == FileError::Kind::exists) return std::nullopt;
    return made;
}

// Whether an earlier version's delivery record may be there: anything at its
// name, or something that keeps us from telling (which reading it reports).
bool legacy_record_there(const Perch& perch) {
    const auto info = perch.dir.info(perch_file::kLegacyDeliveryRecord);
    const auto* found = std::get_if<platform::EntryInfo>(&info);
    return !found || found->kind != EntryKind::missing;
}

// Turns an earlier version's delivery record into marks for the messages
// still in the inbox, then removes it. Done again from the start when cut
// short, which makes no mark twice. Whether there was one.
bool migrate_legacy_record(const Perch& perch, const Directory& marks,
                           const std::unordered_set<std::string>& in_inbox) {
    const auto legacy = read_legacy_record(perch);
    if (!legacy) return false;
    const auto path = perch.path_of(perch_file::kLegacyDeliveryRecord);
    if (legacy->bad_lines > 0)
        warn("passing over {} line(s) of {} that name no message", legacy->bad_lines, shown(path));
    // Only names the inbox lists become marks: they are bare file names.
    for (const auto& name : legacy->names)
        if (in_inbox.contains(name)) need(mark_in(marks, name), "mark delivered", marks.path_of(name));
    need(perch.dir.remove_file(perch_file::kLegacyDeliveryRecord), "remove", path);
    return true;
}

}  // namespace

Directory lay_delivery_marks(const Perch& perch) {
    return need(perch.dir.make_dir(perch_file::kDeliveryMarks), "open the delivery marks",
                perch.path_of(perch_file::kDeliveryMarks));
}

DeliveryMarks DeliveryMarks::open(const Perch& perch, const Directory& inbox) {
    Directory marks = lay_delivery_marks(perch);
    // Only the marks are listed, and no message is looked for: opening the
    // marks costs the same however many messages wait in the inbox or have
    // gone before. A mark whose message is gone (retention or a stop cut
    // short between removing a message and its mark) names a message that
    // is gone for good, since names are never reused; it stays until the
    // next retention pass removes it with the oldest.
    std::unordered_set<std::string> marked = marks_in(marks);
    if (legacy_record_there(perch) && migrate_legacy_record(perch, marks, names_in(inbox, "the inbox")))
        marked = marks_in(marks);
    return DeliveryMarks(std::move(marks), std::move(marked));
}

void DeliveryMarks::mark(const std::string& name) {
    need(mark_in(dir_, name), "mark delivered", dir_.path_of(name));
    // On the disk before the next delivery goes out: after a power loss only
    // the message in flight can go out again.
    need(dir_.sync(), "flush the delivery marks in", dir_.path());
    names_.insert(name);
}

std::size_t DeliveryMarks::apply_retention(const Directory& inbox, std::size_t keep) {
    // A pass runs once a quarter more than `keep` have gathered, so each
    // delivery pays for a small, fixed share of it.
    // Saturating: a `keep` near the largest number would wrap the threshold
    // to a small one and remove every delivered message.
    const std::size_t slack = keep / 4 + 16;
    const std::size_t threshold =
        keep > std::numeric_limits<std::size_t>::max() - slack ? std::numeric_limits<std::size_t>::max() : keep + slack;
    if (names_.size() <= threshold) return 0;
    struct Aged {
        std::int64_t marked_ns;
        std::string name;
    };
    // The delivered messages, oldest mark first; a mark whose message is gone
    // already (a pass or a stop cut short) counts for nothing and goes with
    // the rest, so exactly `keep` delivered messages stay.
    std::vector<Aged> aged;
    std::vector<std::string> removed;
    aged.reserve(names_.size());
    for (const auto& name : names_) {
        if (need(inbox.info(name), "look at", inbox.path_of(name)).kind == EntryKind::missing) {
            removed.push_back(name);
            continue;
        }
        const auto info = dir_.info(name);
        const auto* found = std::get_if<platform::EntryInfo>(&info);
        aged.push_back(Aged{found ? found->modified_ns : 0, name});
    }
    std::sort(aged.begin(), aged.end(), [](const Aged& a, const Aged& b) {
        return std::tie(a.marked_ns, a.name) < std::tie(b.marked_ns, b.name);
    });
    const std::size_t excess = aged.size() > keep ? aged.size() - keep : 0;
    // The messages first, on the disk before any of their marks goes: a pass
    // cut short, by a kill or a power loss, leaves marks without messages,
    // which the next pass removes, never a delivered message unmarked.
    for (std::size_t i = 0; i < excess; ++i) {
        need(inbox.remove_file(aged[i].name), "remove", inbox.path_of(aged[i].name));
        removed.push_back(std::move(aged[i].name));
    }
    if (excess > 0) need(inbox.sync(), "flush", inbox.path());
    for (const auto& name : removed) {
        need(dir_.remove_file(name), "remove", dir_.path_of(name));
        names_.erase(name);
    }
    return excess;
}

std::unordered_set<std::string> delivered_names(const Perch& perch) {
    std::unordered_set<std::string> names;
    if (const auto marks = open_marks(perch)) names = marks_in(*marks);
    if (auto legacy = read_legacy_record(perch))
        for (auto& name : legacy->names) names.insert(std::move(name));
    return names;
}

void clear_delivery_marks(const Perch& perch) {
    if (const auto marks = open_marks(perch))
        for (const auto& entry : need(marks->list(), "list the delivery marks", marks->path()))
            if (entry.kind != EntryKind::directory)
                need(marks->remove_file(entry.name), "remove", marks->path_of(entry.name));
    need(perch.dir.remove_file(perch_file::kLegacyDeliveryRecord), "remove",
         perch.path_of(perch_file::kLegacyDeliveryRecord));
}

}  // namespace tool
