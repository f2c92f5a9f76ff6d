#pragma once

// What every command gets, and how a command gives up.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tool/locations.hpp"

namespace tool {

struct CommandContext {
    std::vector<std::string> words;  // the program's arguments, its name first
    Locations locations;
};

// A command that cannot go on. The message is a whole line for standard error;
// the run ends with `exit_code`. Caught once, where the command is dispatched.
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(std::string message, int exit_code)
        : std::runtime_error(std::move(message)), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

// Refuses an id that may not reach a path, with exit code 2, before any file is touched.
void require_valid_id(std::string_view what, std::string_view id);

// The perch directory root, or a failure when neither ZEL_HOME nor a home is set.
std::filesystem::path require_veskery(const Locations& locations);

// The running executable, or a failure when the system cannot tell.
std::filesystem::path require_own_exe();

}  // namespace tool
