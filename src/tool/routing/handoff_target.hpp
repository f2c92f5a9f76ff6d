#pragma once

// Room routing/ (where a run goes); what it may include: include-rules.txt.

// Finding the newer installed copy a run is handed off to.

#include <filesystem>
#include <optional>

#include "tool/base/locations.hpp"

namespace tool {

// The install directory that the plugin manifest at `manifest_file` names for
// this plugin, joined with the file name of `own_exe`, when that file exists
// and is not `own_exe` itself. A missing, unreadable or malformed manifest
// (past the JSON size or depth bounds too, or not a regular file), an
// install path that is empty or relative (it would be read against whatever
// directory the tool was started in), or a directory without the file all mean
// no target. Never prints, never throws.
std::optional<std::filesystem::path> find_handoff_target(const std::filesystem::path& manifest_file,
                                                         const std::filesystem::path& own_exe);

// The same for the running executable and the user's manifest. No target when
// the running executable's own path cannot be read: without it a copy could
// hand off to itself forever. No target either when it is the copy that
// VESK_HANDOFF_UNUSABLE names.
std::optional<std::filesystem::path> resolve_handoff_target(const Locations& locations);

}  // namespace tool
