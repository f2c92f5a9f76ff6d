#pragma once

// The backlog of a perch: the names of its pending messages, oldest first, as
// a listing of the inbox under the perch's lock found them. The psyche wrapper
// runs one `poll --once` per message; each would otherwise list the whole
// inbox to find the oldest, and draining a backlog of N messages would cost
// N listings of up to N names. With the backlog each poll reads one small
// file instead, and draining costs the same per message however long the
// backlog is.
//
// It is only ever a shortcut, never the truth: every step that adds a
// message to an inbox (a send, a relocation) removes the backlog under the
// same lock a poll holds while it reads or writes one, a retention pass
// removes it, and a backlog is used only while the inbox's last write is the
// one it was written against (so a message laid by another program is seen
// too). A name in it whose message is gone is passed over, and one already
// marked delivered is never offered again.

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/directory.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

// The oldest `most` pending messages of the perch, oldest first, leaving out
// those in `delivered`: from the backlog when it still holds, else from a
// listing of the inbox, which is kept as the new backlog when it is long
// enough to be worth it. Fails naming the inbox when it cannot be listed.
std::vector<std::string> pending_messages(const Perch& perch, const PerchLock& lock, const platform::Directory& inbox,
                                          const std::unordered_set<std::string>& delivered, std::size_t most);

// Removes the backlog: a message was added to the inbox, or removed from it.
// Never fails: one that cannot be removed is said on standard error, and is
// not used anyway once the inbox's last write moved.
void forget_backlog(const Perch& perch, const PerchLock& lock);
// The same for a listener, which removes delivered messages without the
// lock: removing the backlog only ever makes the next poll list the inbox.
void forget_backlog_unlocked(const Perch& perch);

}  // namespace tool
