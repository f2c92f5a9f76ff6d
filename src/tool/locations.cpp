#include "tool/locations.hpp"

#include <string_view>

#include "platform/environment.hpp"

namespace tool {

namespace {

// A variable set to the empty text is treated as unset: an empty home would
// otherwise make every path relative to the current directory.
std::optional<std::filesystem::path> path_variable(std::string_view name) {
    const auto value = platform::get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return platform::path_from_utf8(*value);
}

}  // namespace

std::optional<std::filesystem::path> Locations::veskery() const {
    if (!data_root) return std::nullopt;
    return *data_root / "veskery";
}

std::optional<std::filesystem::path> Locations::plugin_manifest() const {
    if (!home) return std::nullopt;
    return *home / ".claude" / "plugins" / "installed_plugins.json";
}

Locations locations_from_environment() {
    Locations locations;
    locations.home = path_variable("HOME");
    if (!locations.home) locations.home = path_variable("USERPROFILE");
    locations.data_root = path_variable("ZEL_HOME");
    if (!locations.data_root && locations.home) locations.data_root = *locations.home / ".zel";
    return locations;
}

}  // namespace tool
