#pragma once

// What every command gets from the run that dispatches it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool/base/failure.hpp"
#include "tool/base/locations.hpp"

namespace tool {

struct CommandContext {
    std::vector<std::string> words;  // the program's arguments, its name first
    Locations locations;
    // The newer installed copy this run may hand off to, resolved once at the
    // start of the run.
    std::optional<std::filesystem::path> handoff_target;
};

// The data root, or a failure saying why there is none.
std::filesystem::path require_data_root(const Locations& locations);

// The running executable, or a failure when the system cannot tell.
std::filesystem::path require_own_exe();

}  // namespace tool
