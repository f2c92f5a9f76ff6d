#pragma once

// How `send` puts a message into a perch's inbox: which folder of the id it
// goes to, the name it takes, and the steps that make it sent and pending.
//
// A message is *sent* once its body is on the disk, whole, as a staged file
// of the perch folder (".sent-<name>", never in inbox/, so no listener and no
// other copy of the tool takes it for a message yet): `SENT:` is said only
// then, so what was said sent survives a kill or a power loss at any later
// instant. One rename that never replaces then makes it *pending*. A staged
// message whose sender ended before that rename is placed by whoever holds
// the id's lock next (place_sent_messages): a send, a poll as it registers,
// a stop, a relocation, or a listener that sees it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

// The folder a message to the locked id goes to: the one a running listener
// holds, wherever it lies (one id has one listener); with none held, the
// flat folder, else the first nested one. Found without scanning the data
// folder (places_of_id), so a message costs the same however many perches
// it holds.
// Nothing when the id has no perch. Fails when a folder that may hold the
// listener cannot be read: the message would go where nobody reads it.
std::optional<Perch> perch_for_message(const platform::Directory& veskery, const PerchLock& lock);

// Writes `body` into the perch's inbox as a new message from `from` and
// returns its file name, one that no message or delivery mark of the perch
// has, later in name order than every message sent under this id's lock
// before, whatever the clock says (the last one's time is kept with the
// lock). The body is staged and flushed to the disk first, then
// `before_placing` is called with the name (it says SENT; when it throws, the
// staged body is removed and nothing was sent), then one rename that never
// replaces makes the message pending. Staged messages of senders that ended
// before their rename are placed first.
std::string place_message(const Perch& perch, const PerchLock& lock, std::string_view body,
                          const std::optional<std::string>& from,
                          const std::function<void(const std::string& name)>& before_placing);

// Places every staged message of the perch whose sender ended before it made
// it pending (a kill right after SENT): each moves into the inbox under its
// name, or a free one when another message has it. How many it placed. Fails
// naming the file it could not place; what was placed stays placed.
std::size_t place_sent_messages(const Perch& perch, const PerchLock& lock);

// Whether the perch folder holds a staged message (a cheap look for a
// listener, which then takes the lock and places it).
bool has_sent_messages(const Perch& perch);

}  // namespace tool
