#pragma once

// The argument and environment arrays that execve and posix_spawn take, built
// before any process is started so nothing needs to allocate after a fork.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/process.hpp"

namespace platform::posix {

class ExecArguments {
public:
    // Fails with a LaunchError when an override names no valid variable.
    static std::variant<ExecArguments, LaunchError> make(const LaunchRequest& request);

    ExecArguments(ExecArguments&&) noexcept = default;
    ExecArguments& operator=(ExecArguments&&) noexcept = default;
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    const char* path() const { return strings_.front().c_str(); }
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    ExecArguments() = default;

    // strings_ holds the program, the arguments, then the environment entries;
    // argv_ and envp_ point into it. Moving a std::vector keeps its elements
    // where they are, so the pointers survive a move of the whole object.
    std::vector<std::string> strings_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// The inherited environment ("NAME=value" entries) without the entries of
// the removed names, with the overrides applied: an override replaces every
// entry of its name, in the place of the first one; a name not inherited (or
// removed) is added at the end; of two overrides of one name the later wins.
std::vector<std::string> merged_environment(char* const* inherited,
                                            const std::vector<std::pair<std::string, std::string>>& overrides,
                                            const std::vector<std::string>& removals);

}  // namespace platform::posix
