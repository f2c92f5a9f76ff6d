#pragma once

// How `send` puts a message into a perch's inbox: which folder of the id it
// goes to, and the one step that makes it pending.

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
// has (senders pick it under the lock; a taken one gives way to a new one).
// The body is written in full under a hidden name in the perch folder first
// (a listener never sees half a message), then `before_placing` is called
// with the name (it says where the message goes; when it throws, the staged
// body is removed and nothing was sent), then one rename that never replaces
// makes the message pending; when it fails, the staged body is removed and
// the failure says nothing was sent.
std::string place_message(const Perch& perch, const PerchLock& lock, std::string_view body,
                          const std::optional<std::string>& from,
                          const std::function<void(const std::string& name)>& before_placing);

}  // namespace tool
