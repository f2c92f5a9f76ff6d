#pragma once

// Where the tool finds the user's Claude Code files and keeps its own data,
// all taken from the environment once at start.

#include <filesystem>
#include <optional>

namespace tool {

struct Locations {
    // HOME, else USERPROFILE; absent when neither is set.
    std::optional<std::filesystem::path> home;
    // ZEL_HOME, else home/.zel; absent when neither can be formed.
    std::optional<std::filesystem::path> data_root;

    // data root/veskery: one directory per perch.
    std::optional<std::filesystem::path> veskery() const;
    // home/.claude/plugins/installed_plugins.json
    std::optional<std::filesystem::path> plugin_manifest() const;
};

Locations locations_from_environment();

}  // namespace tool
