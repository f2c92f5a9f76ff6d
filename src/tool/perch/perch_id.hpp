#pragma once

// Perch and agent ids become directory names under the data root and words
// on the command lines of the processes the tool starts, so every id is
// checked here first. Session ids only travel on command lines and in
// records; they are checked the same way.

#include <optional>
#include <string>
#include <string_view>

namespace tool {

inline constexpr std::size_t kMaxIdLength = 64;
inline constexpr std::size_t kMaxSessionIdLength = 128;

// Why `id` cannot name a perch, or nothing when it can: 1 to 64 lower-case
// letters, digits, '.', '_' or '-', not starting with '.' or '-', not ending
// with '.', and not a device name of Windows ("nul", "con", "com1", "lpt1",
// ..., with or without an extension). This keeps "..", "a/b", "a\b", drive
// prefixes and hidden names out of every path built from an id, keeps an id
// from being read as an option ("-ag") by the poll and the psyche wrapper
// that the tool starts with it, and makes an id name the same folder and the
// same lock on every system: Windows folds case, drops a trailing '.', and
// opens a device for a device name.
std::optional<std::string> id_problem(std::string_view id);

// Why `session` cannot be a session id: 1 to 128 letters, digits, '.', '_'
// or '-', not starting with '-'.
std::optional<std::string> session_id_problem(std::string_view session);

// A complete error line for an id that `what` ("perch id", "agent id") names.
std::optional<std::string> check_id(std::string_view what, std::string_view id);

// Refuses an id that may not reach a path with a Failure of kind unusable_input,
// before any file is touched.
void require_valid_id(std::string_view what, std::string_view id);

// The same for a session id; `source` says where it came from
// ("VESK_SESSION_ID", "--session-id").
void require_valid_session_id(std::string_view source, std::string_view session);

}  // namespace tool
