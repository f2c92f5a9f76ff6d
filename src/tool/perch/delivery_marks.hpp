#pragma once

// Which of a perch's inbox messages are delivered: for each one an empty
// marker of the same name in the perch's delivered/ directory. Marking is one
// exclusive create, made only once the message's EVENT line reached its
// stream, so a kill, a stop or a full disk at any instant leaves each message
// delivered or pending, never half of each: at most the message in flight
// goes out once more. Nothing is ever appended, so nothing can tear.
//
// Delivered messages stay in the inbox for a while (a hand-off child finds
// the files its starter had) and leave it by retention: beyond the newest
// `keep` deliveries, the oldest go, the message first and its marker second.
// A kill between the two leaves a marker without a message, which the next
// pass removes with the oldest (names are never reused, so it marks nothing
// else meanwhile); the other order could leave a delivered message unmarked.
// So the inbox and the marks stay bounded however long a perch lives, and
// what a listener reads at its start is bounded with them.

#include <cstddef>
#include <string>
#include <unordered_set>

#include "platform/directory.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

// How many delivered messages a perch keeps when the command's caller does
// not say (keep_delivered_setting, in the command layer).
inline constexpr std::size_t kDefaultKeepDelivered = 256;

// The perch's delivered/ directory, created when missing. Fails naming the
// path when it is a link or not a directory.
platform::Directory lay_delivery_marks(const Perch& perch);

class DeliveryMarks {
public:
    // The perch's marks, delivered/ created when missing. A delivery record
    // of an earlier version is turned into marks first and removed. No
    // message is looked at, so opening costs the same however many wait or
    // went before. Fails naming the path when delivered/ is a link or not a
    // directory, or cannot be read.
    static DeliveryMarks open(const Perch& perch, const platform::Directory& inbox);

    const std::unordered_set<std::string>& names() const { return names_; }

    // Marks `name` delivered. A mark another listener made already is no
    // error. Fails naming the marker when it cannot be made (a full disk):
    // the message then stays pending.
    void mark(const std::string& name);

    // Removes the oldest delivered messages beyond the newest `keep`, once
    // there are enough more to be worth a pass, so the cost is spread thin.
    // How many it removed.
    std::size_t apply_retention(const platform::Directory& inbox, std::size_t keep);

private:
    DeliveryMarks(platform::Directory dir, std::unordered_set<std::string> names)
        : dir_(std::move(dir)), names_(std::move(names)) {}

    platform::Directory dir_;
    std::unordered_set<std::string> names_;
};

// The names marked delivered, read without changing anything (no directory
// made, no record turned into marks): for a command that only looks. Fails
// naming the path like DeliveryMarks::open.
std::unordered_set<std::string> delivered_names(const Perch& perch);

// Removes every mark and an earlier version's delivery record: for emptying
// a perch, after its messages are gone.
void clear_delivery_marks(const Perch& perch);

}  // namespace tool
