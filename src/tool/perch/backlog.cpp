#include "tool/perch/backlog.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "tool/base/file_failure.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/inbox.hpp"

namespace tool {

namespace {

using platform::Directory;
using platform::EntryKind;

constexpr std::string_view kBacklog = "backlog";
// A short backlog is listed as quickly as it is read.
constexpr std::size_t kWorthKeeping = 64;
// Far above any backlog's size; a larger file is no backlog of ours.
constexpr std::uint64_t kMaxBacklogBytes = std::uint64_t{32} << 20;
// What a poll reads of the backlog first: a few hundred names.
constexpr std::size_t kBacklogHeadBytes = 16 * 1024;

// Whether `name` may be a message of the inbox: a bare, visible file name.
bool message_name(std::string_view name) {
    return !name.empty() && !name.starts_with('.') && name.find_first_of(std::string_view("/\\\n\r\0", 5)) == name.npos;
}

std::optional<std::int64_t> inbox_written_ns(const Directory& inbox) {
    const auto status = inbox.status();
    const auto* info = std::get_if<platform::EntryInfo>(&status);
    if (!info) return std::nullopt;
    return info->modified_ns;
}

std::optional<std::vector<std::string>> parse_backlog(std::string_view rest, std::int64_t inbox_written,
                                                      const std::unordered_set<std::string>& delivered,
                                                      std::size_t most, bool whole);

// The first `most` names of the backlog that are not in `delivered`, when
// the backlog was written against the inbox as it is now; nothing when it is
// absent, stale or not one of ours. Only its start is read while that holds
// enough names, so a poll that wants one message reads the same few bytes
// however long the backlog is.
std::optional<std::vector<std::string>> read_backlog(const Perch& perch, std::int64_t inbox_written,
                                                     const std::unordered_set<std::string>& delivered,
                                                     std::size_t most) {
    const auto head = perch.dir.read_head(kBacklog, kBacklogHeadBytes);
    const auto* start = std::get_if<std::string>(&head);
    if (!start) return std::nullopt;
    const bool whole = start->size() < kBacklogHeadBytes;
    if (auto names = parse_backlog(*start, inbox_written, delivered, most, whole)) return names;
    if (whole) return std::nullopt;
    const auto text = perch.dir.read(kBacklog, kMaxBacklogBytes);
    const auto* bytes = std::get_if<std::string>(&text);
    if (!bytes) return std::nullopt;
    return parse_backlog(*bytes, inbox_written, delivered, most, /*whole=*/true);
}

// The names of the backlog text `rest` (all of it when `whole`, else its
// start, whose last line may be cut); nothing when it is not one of ours, or
// when its start holds fewer than `most` names to offer.
std::optional<std::vector<std::string>> parse_backlog(std::string_view rest, std::int64_t inbox_written,
                                                      const std::unordered_set<std::string>& delivered,
                                                      std::size_t most, bool whole) {
    const auto first_end = rest.find('\n');
    if (first_end == rest.npos) return std::nullopt;
    std::int64_t written = 0;
    const auto parsed = std::from_chars(rest.data(), rest.data() + first_end, written);
    if (parsed.ec != std::errc() || parsed.ptr != rest.data() + first_end || written != inbox_written)
        return std::nullopt;
    rest.remove_prefix(first_end + 1);
    std::vector<std::string> names;
    std::string_view previous;
    while (!rest.empty() && names.size() < most) {
        const auto end = rest.find('\n');
        if (end == rest.npos) return std::nullopt;  // cut short, or only its start was read
        const std::string_view name = rest.substr(0, end);
        if (!message_name(name) || (!previous.empty() && name <= previous)) return std::nullopt;
        previous = name;
        if (!delivered.contains(std::string(name))) names.emplace_back(name);
        rest.remove_prefix(end + 1);
    }
    // The start of a longer backlog that ran out of names to offer says
    // nothing about the rest.
    if (!whole && names.size() < most) return std::nullopt;
    return names;
}

}  // namespace

std::vector<std::string> pending_messages(const Perch& perch, const PerchLock& lock, const Directory& inbox,
                                          const std::unordered_set<std::string>& delivered, std::size_t most) {
    lock.require_for(perch.id);
    // Taken before the listing, so a change made while it runs makes the
    // backlog stale.
    const auto written = inbox_written_ns(inbox);
    if (written)
        if (auto names = read_backlog(perch, *written, delivered, most)) return std::move(*names);
    std::vector<std::string> names;
    bool keepable = true;
    for (auto& entry : need(inbox.list(), "list the inbox", inbox.path())) {
        if (entry.kind != EntryKind::regular || entry.name.starts_with('.')) continue;
        keepable = keepable && message_name(entry.name);
        names.push_back(std::move(entry.name));
    }
    std::sort(names.begin(), names.end());
    std::erase_if(names, [&](const std::string& name) { return delivered.contains(name); });
    if (written && keepable && names.size() >= kWorthKeeping) {
        std::string text = fmt::format("{}\n", *written);
        for (const auto& name : names) text += name + "\n";
        // A backlog that cannot be written, or would not be read back,
        // costs only time.
        if (text.size() <= kMaxBacklogBytes) (void)perch.dir.write_atomically(kBacklog, text);
    } else {
        (void)perch.dir.remove_file(kBacklog);
    }
    if (names.size() > most) names.resize(most);
    return names;
}

void forget_backlog(const Perch& perch, const PerchLock& lock) {
    lock.require_for(perch.id);
    forget_backlog_unlocked(perch);
}

void forget_backlog_unlocked(const Perch& perch) {
    // One that cannot be removed is still never used: the inbox's last write
    // has moved since it was written.
    if (const auto failed = perch.dir.remove_file(kBacklog))
        warn(file_problem("remove", perch.path_of(kBacklog), *failed));
}

}  // namespace tool
