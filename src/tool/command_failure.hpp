#pragma once

// How a command gives up: a whole line for standard error and the exit code
// the run ends with. Caught once, where the command is dispatched.

#include <stdexcept>
#include <string>
#include <utility>

namespace tool {

class CommandFailure : public std::runtime_error {
public:
    CommandFailure(std::string message, int exit_code)
        : std::runtime_error(std::move(message)), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

}  // namespace tool
