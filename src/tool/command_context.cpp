#include "tool/command_context.hpp"

#include "platform/process.hpp"
#include "tool/exit_codes.hpp"

namespace tool {

std::filesystem::path require_veskery(const Locations& locations) {
    if (auto veskery = locations.veskery()) return *veskery;
    throw CommandFailure("vesk: cannot find the data directory: set ZEL_HOME, HOME or USERPROFILE", kExitFailure);
}

std::filesystem::path require_own_exe() {
    if (auto exe = platform::current_exe()) return *exe;
    throw CommandFailure("vesk: cannot find the path of the running executable", kExitFailure);
}

}  // namespace tool
