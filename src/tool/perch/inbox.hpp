#pragma once

// A perch's inbox is a spool: every message is a file in inbox/, delivering
// one marks it (delivery_marks.hpp) and leaves the file in place, retention
// removes the oldest delivered ones, and `poll --setup` or `stop` empty it.
// Only regular files directly in inbox/ are messages; a link, a directory or
// a special file there is passed over with a warning, never followed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/directory.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

// The largest message `send` writes and a listener reads. A larger one in an
// inbox is reported and passed over without being read.
inline constexpr std::uint64_t kMaxMessageBytes = std::uint64_t{64} << 20;

// The file name `send` gives a message: `unique_part` (platform's
// unique_name_part, which starts with the time of sending, so names sort in
// the order of sending), the sender after a '@' (a character no id can hold)
// when there is one, and ".msg".
std::string message_file_name(const std::optional<std::string>& from, std::string_view unique_part);

// The sender a message file name carries, or "unknown".
std::string sender_of(std::string_view file_name);

// The perch's inbox/, created first when `create`; nothing when it is absent
// and not to be created. A link or anything but a directory there is a
// failure naming the path.
std::optional<platform::Directory> open_inbox(const Perch& perch, bool create);

// Removes every message (staged ones of senders that ended included), then
// every delivery mark, under the perch's lock.
// Only regular files directly in inbox/ are removed; anything else there is
// left, with a warning.
void clear_inbox(const Perch& perch, const PerchLock& lock);

// The messages of an inbox that are still to be delivered, each offered once,
// in the order of their names: `send` names a message by its time of sending
// (message_file_name), so that is oldest first. A look lists the inbox only
// when it changed since the last listing (its own last write moved) or that
// listing is a second old: file times are coarse, so a message written in the
// same tick as the listing is found by the next full one.
class InboxWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `delivered`: the names not to offer (already delivered).
    InboxWatch(const platform::Directory& inbox, const std::unordered_set<std::string>& delivered);

    // The messages that appeared since the last look, oldest first. Names
    // starting with '.' are writes in progress. Fails naming the inbox when
    // it cannot be listed.
    std::vector<std::string> look();

    // Counts `names`, found some other way (backlog.hpp), as offered already.
    void offered(const std::vector<std::string>& names);

    // Offers `name` again at the first look after `delay`: a message that
    // cannot be read now stays pending without holding up the others.
    void retry_later(const std::string& name, Clock::duration delay);

    // Whether this is the first warning about `name`, so a problem that
    // lasts is reported once, not at every look.
    bool first_warning(const std::string& name);

private:
    // What the watch keeps of files no longer in the inbox (delivered and
    // removed by retention, say) is dropped, so a listener that runs for a
    // year holds no more than the inbox does.
    void forget_all_but(const std::vector<platform::DirEntry>& listed);

    const platform::Directory& inbox_;
    const std::unordered_set<std::string>& delivered_;
    std::unordered_set<std::string> seen_;
    std::unordered_map<std::string, Clock::time_point> retry_at_;
    std::unordered_set<std::string> warned_;
    std::optional<std::int64_t> listed_at_write_ns_;  // the inbox's last write when last listed
    Clock::time_point listed_at_{};
};

}  // namespace tool
