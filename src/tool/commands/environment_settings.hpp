#pragma once

// What a command takes from the environment: read here, where the command
// starts, and handed to the store, which reads no environment of its own.

#include <cstddef>
#include <optional>
#include <string>

namespace tool {

// The retention VESK_KEEP_DELIVERED asks for, else kDefaultKeepDelivered. A
// number past the largest count keeps every delivered message; a value that
// is not a whole number is reported on standard error and not used.
std::size_t keep_delivered_setting();

// The session id inherited in VESK_SESSION_ID, when it is set and valid. The
// variable comes from whatever shell started the tool, so a value that is no
// session id does not stop a command that can do without one: it is said once
// on standard error and counts as unset, and never reaches a path or a
// record. whoami, which needs it, checks the variable itself.
std::optional<std::string> inherited_session_id();

}  // namespace tool
