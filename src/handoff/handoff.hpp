#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "json/json.hpp"

// The two pieces of the hand-off decision: where the plugin manifest says the
// newest copy is installed, and whether that copy is the running program.
namespace handoff {

// Equality by path components, not by raw text: the same prefix and root and the
// same components. Repeated and trailing separators and a "." anywhere but at
// the start do not count; ".." counts and is not resolved; components compare
// exactly. On Windows both separators are one, and a drive letter ignores case.
// Unlike std::filesystem::path::operator==, "a/./b" equals "a/b" and "a/" equals "a".
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a and b name the same file. Equal paths are the same file without
// asking the file system; otherwise both are resolved to their canonical form
// and compared, and a path that cannot be resolved answers false.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The "installPath" string of the first "zel@quenta" install record in a parsed
// plugin manifest. The view points into `manifest` and lives as long as it does.
// Absent for any other shape.
std::optional<std::string_view> extract_install_path(const json::Value& manifest);

}  // namespace handoff
