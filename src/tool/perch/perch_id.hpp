#pragma once

// Perch and agent ids become directory names under the data root, so every id
// that reaches a path is checked here first.

#include <optional>
#include <string>
#include <string_view>

namespace tool {

inline constexpr std::size_t kMaxIdLength = 64;

// Why `id` cannot name a perch, or nothing when it can: 1 to 64 letters,
// digits, '.', '_' or '-', not starting with '.'. This keeps "..", "a/b",
// "a\b", drive prefixes and hidden names out of every path built from an id.
std::optional<std::string> id_problem(std::string_view id);

// A complete error line for an id that `what` ("perch id", "agent id") names.
std::optional<std::string> check_id(std::string_view what, std::string_view id);

// Refuses an id that may not reach a path with a CommandFailure (exit code 2),
// before any file is touched.
void require_valid_id(std::string_view what, std::string_view id);

}  // namespace tool
