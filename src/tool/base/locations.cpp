#include "tool/base/locations.hpp"

#include <string_view>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/shown.hpp"

namespace tool {

namespace {

struct PathVariable {
    std::string_view name;
    std::optional<std::filesystem::path> path;  // set and absolute
    std::optional<std::string> relative;        // set but not absolute: its text
};

// A variable set to the empty text is treated as unset.
PathVariable path_variable(ListedName name) {
    PathVariable variable{name.text(), std::nullopt, std::nullopt};
    const auto value = read_variable(name);
    if (!value || value->empty()) return variable;
    std::filesystem::path path = platform::path_from_utf8(*value);
    if (path.is_absolute())
        variable.path = std::move(path);
    else
        variable.relative = *value;
    return variable;
}

std::string not_absolute(const PathVariable& variable) {
    return fmt::format("{} is not an absolute path (\"{}\")", variable.name, shown(*variable.relative));
}

}  // namespace

std::optional<std::filesystem::path> Locations::plugin_manifest() const {
    if (!home) return std::nullopt;
    return *home / ".claude" / "plugins" / "installed_plugins.json";
}

Locations locations_from_environment() {
    Locations locations;
    PathVariable home = path_variable("HOME");
    if (!home.path && !home.relative) home = path_variable("USERPROFILE");
    locations.home = home.path;

    const PathVariable zel_home = path_variable("ZEL_HOME");
    if (zel_home.path) {
        locations.data_root = zel_home.path;
    } else if (zel_home.relative) {
        locations.data_root_problem = not_absolute(zel_home) + "; set it to an absolute path";
    } else if (home.path) {
        locations.data_root = *home.path / ".zel";
    } else if (home.relative) {
        locations.data_root_problem =
            not_absolute(home) + "; set ZEL_HOME or " + std::string(home.name) + " to an absolute path";
    } else {
        locations.data_root_problem = "set ZEL_HOME, HOME or USERPROFILE";
    }
    return locations;
}

}  // namespace tool
