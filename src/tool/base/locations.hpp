#pragma once

// Where the tool finds the user's Claude Code files and keeps its own data,
// all taken from the environment once at start.

#include <filesystem>
#include <optional>
#include <string>

namespace tool {

struct Locations {
    // HOME, else USERPROFILE; absent when neither is set to an absolute path.
    std::optional<std::filesystem::path> home;
    // ZEL_HOME, else home/.zel; absent when neither can be formed as an
    // absolute path. A relative one would put the user's messages under
    // whatever directory the tool happens to be started in.
    std::optional<std::filesystem::path> data_root;
    // Why there is no data root, a whole sentence, when there is none.
    std::string data_root_problem;

    // home/.claude/plugins/installed_plugins.json
    std::optional<std::filesystem::path> plugin_manifest() const;
};

Locations locations_from_environment();

}  // namespace tool
