#pragma once

// A perch's inbox is a spool: every message is a file in inbox/, delivering
// one records its name in delivered.json and leaves the file in place, and
// only `poll --setup` or `stop` empty it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/perch/perch.hpp"

namespace tool {

struct InboxMessage {
    std::string name;    // file name in inbox/
    std::string sender;  // from the file name; "unknown" when it names none
    std::filesystem::path file;
};

// The file name `send` gives a message: unique, ordered by time of sending,
// the sender after a '@' (a character no id can hold) when there is one.
std::string message_file_name(const std::optional<std::string>& from);

// The sender a message file name carries, or "unknown".
std::string sender_of(std::string_view file_name);

struct DeliveredList {
    std::vector<std::string> names;
    std::optional<std::string> problem;  // the list was unreadable and is taken as empty
};

// Never throws.
DeliveredList load_delivered(const Perch& perch);

// The messages whose names are not in `delivered`, oldest first (by time
// written, then by name). Files starting with '.' are writes in progress.
// Never throws; a missing inbox has no messages.
std::vector<InboxMessage> pending_messages(const Perch& perch, const std::vector<std::string>& delivered);

// Adds `name` to `delivered`, drops names whose files are gone, and saves the
// list atomically. Throws std::filesystem::filesystem_error on failure.
void record_delivered(const Perch& perch, std::vector<std::string>& delivered, const std::string& name);

// Removes every message and the delivered list. Throws like above.
void clear_inbox(const Perch& perch);

}  // namespace tool
