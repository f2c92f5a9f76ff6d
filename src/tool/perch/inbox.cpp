#include "tool/perch/inbox.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/backlog.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/message_placement.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace {

using platform::EntryKind;

constexpr std::string_view kMessageSuffix = ".msg";
constexpr std::string_view kUnknownSender = "unknown";
// How old a listing may grow while the inbox's own write time stays put.
constexpr auto kFullListingAge = std::chrono::seconds(1);

// Worded to follow a path and a colon in a warning; callers pass only kinds other than regular.
std::string_view kind_text(EntryKind kind) {
    switch (kind) {
        case EntryKind::link: return "it is a link, which is not followed here";
        case EntryKind::directory: return "it is a directory, not a message file";
        default: return "it is not a regular file";
    }
}

}  // namespace

std::string message_file_name(const std::optional<std::string>& from, std::string_view unique_part) {
    std::string name(unique_part);
    if (from) name += "@" + *from;
    name += kMessageSuffix;
    return name;
}

std::string sender_of(std::string_view file_name) {
    std::string_view stem = file_name;
    if (stem.ends_with(kMessageSuffix)) stem.remove_suffix(kMessageSuffix.size());
    const auto at = stem.rfind('@');
    if (at == std::string_view::npos) return std::string(kUnknownSender);
    const std::string_view sender = stem.substr(at + 1);
    if (id_problem(sender)) return std::string(kUnknownSender);
    return std::string(sender);
}

std::optional<platform::Directory> open_inbox(const Perch& perch, bool create) {
    const auto path = perch.path_of(perch_file::kInbox);
    if (create) return need(perch.dir.make_dir(perch_file::kInbox), "open the inbox", path);
    return need_if_there(perch.dir.open_dir(perch_file::kInbox), "open the inbox", path);
}

void clear_inbox(const Perch& perch, const PerchLock& lock) {
    lock.require_for(perch.id);
    // A message staged by a sender that ended is a message like the rest.
    place_sent_messages(perch, lock);
    if (const auto inbox = open_inbox(perch, /*create=*/false)) {
        std::vector<std::string> messages;
        for (const auto& entry : need(inbox->list(), "list the inbox", inbox->path())) {
            if (entry.kind != EntryKind::regular) {
                warn("leaving {} in place: {}", shown(inbox->path_of(entry.name)), kind_text(entry.kind));
                continue;
            }
            messages.push_back(entry.name);
        }
        // All or none: a message another process keeps from being deleted
        // fails the stop with the inbox whole, never with part of it gone.
        need(inbox->remove_files(messages), "remove the messages of", inbox->path());
        // Gone on the disk before their marks go: after a power loss a
        // delivered message is never back without its mark.
        need(inbox->sync(), "flush", inbox->path());
    }
    forget_backlog(perch, lock);
    // The messages first: a stop cut short leaves marks without messages,
    // which the next listener sweeps, never a delivered message unmarked.
    clear_delivery_marks(perch);
}

// Both arguments are held by reference and must outlive the watch. The delivered set is consulted
// at each listing, so names marked in the meantime are left out as well.
InboxWatch::InboxWatch(const platform::Directory& inbox, const std::unordered_set<std::string>& delivered)
    : inbox_(inbox), delivered_(delivered) {}

std::vector<std::string> InboxWatch::look() {
    const auto now = Clock::now();
    bool retry_due = false;
    for (auto it = retry_at_.begin(); it != retry_at_.end();) {
        if (it->second > now) {
            ++it;
            continue;
        }
        retry_due = true;
        seen_.erase(it->first);
        it = retry_at_.erase(it);
    }
    // Taken before the listing, so a change made while it runs is listed next time.
    const auto status = inbox_.status();
    const auto* written = std::get_if<platform::EntryInfo>(&status);
    const bool unchanged = written && listed_at_write_ns_ == written->modified_ns;
    if (unchanged && !retry_due && now - listed_at_ < kFullListingAge) return {};
    listed_at_write_ns_ = written ? std::optional(written->modified_ns) : std::nullopt;
    listed_at_ = now;
    // The listing tells each entry's kind, so a look costs one listing
    // however many messages wait: nothing is opened or looked at one by one.
    auto listed = need(inbox_.list(), "list the inbox", inbox_.path());
    forget_all_but(listed);
    std::vector<std::string> names;
    for (auto& entry : listed) {
        if (entry.name.starts_with('.') || delivered_.contains(entry.name) || seen_.contains(entry.name)) continue;
        seen_.insert(entry.name);
        if (entry.kind != EntryKind::regular) {
            warn("passing over {}: {}", shown(inbox_.path_of(entry.name)), kind_text(entry.kind));
            continue;
        }
        names.push_back(std::move(entry.name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Works from the full listing, delivered messages included, so a name is forgotten only when its
// file is gone. Dropping its retry time as well keeps a vanished file from forcing a listing.
void InboxWatch::forget_all_but(const std::vector<platform::DirEntry>& listed) {
    std::unordered_set<std::string> present;
    present.reserve(listed.size());
    for (const auto& entry : listed) present.insert(entry.name);
    std::erase_if(seen_, [&](const std::string& name) { return !present.contains(name); });
    std::erase_if(warned_, [&](const std::string& name) { return !present.contains(name); });
    std::erase_if(retry_at_, [&](const auto& item) { return !present.contains(item.first); });
}

void InboxWatch::offered(const std::vector<std::string>& names) { seen_.insert(names.begin(), names.end()); }

// The name stays in seen_ until look finds the time passed, which keeps it from being offered
// early. Calling again for the same name replaces the earlier time.
void InboxWatch::retry_later(const std::string& name, Clock::duration delay) { retry_at_[name] = Clock::now() + delay; }

// The insertion succeeds only for a name not yet held, so asking also records it; a name forgotten
// with its file can warn anew.
bool InboxWatch::first_warning(const std::string& name) { return warned_.insert(name).second; }

}  // namespace tool
