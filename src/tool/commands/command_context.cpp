#include "tool/commands/command_context.hpp"

#include "platform/process.hpp"

namespace tool {

std::filesystem::path require_data_root(const Locations& locations) {
    if (locations.data_root) return *locations.data_root;
    throw Failure("cannot find the data directory: " + locations.data_root_problem, Failure::Kind::not_done);
}

std::filesystem::path require_own_exe() {
    if (auto exe = platform::current_exe()) return *exe;
    throw Failure("cannot find the path of the running executable", Failure::Kind::not_done);
}

}  // namespace tool
