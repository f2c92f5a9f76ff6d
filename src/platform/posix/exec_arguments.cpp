/*
 * Checks the override names, merges the environment, and lays out the strings and null-terminated
 * pointer arrays that an exec call takes. ExecArguments::make stores every string first and
 * collects pointers afterwards. merged_environment walks the inherited entries in order, then
 * appends the overrides that found no place among them.
 */
#include "platform/posix/exec_arguments.hpp"

#include <unistd.h>  // environ

#include <string_view>

namespace platform::posix {

namespace {

// An entry without '=' is its own name, since find then gives npos and substr takes the whole
// text.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> merged_environment(char* const* inherited,
                                            const std::vector<std::pair<std::string, std::string>>& overrides,
                                            const std::vector<std::string>& removals) {
    auto removed = [&](std::string_view name) {
        for (const auto& removal : removals)
            if (removal == name) return true;
        return false;
    };
    // The last override of a name is the one that counts.
    auto override_for = [&](std::string_view name) -> const std::pair<std::string, std::string>* {
        for (auto it = overrides.rbegin(); it != overrides.rend(); ++it)
            if (it->first == name) return &*it;
        return nullptr;
    };

    std::vector<std::string> entries;
    // These views point into the strings of `overrides`, which stay put while `entries` grows.
    std::vector<std::string_view> placed;  // override names already written
    auto already_placed = [&](std::string_view name) {
        for (auto done : placed)
            if (done == name) return true;
        return false;
    };
    for (char* const* entry = inherited; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = name_of(text);
        // Overrides are looked up before removals, so a name in both is set. With A=1, B=2, A=3
        // inherited, B removed and overrides A=x, C=y, C=z, the first A becomes A=x, B is dropped
        // and the second A is skipped; the loop below then adds C=z.
        if (const auto* replacement = override_for(name)) {
            if (already_placed(name)) continue;
            placed.push_back(replacement->first);
            entries.push_back(replacement->first + "=" + replacement->second);
        } else if (!removed(name)) {
            entries.emplace_back(text);
        }
    }
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        // Comparing addresses tells the override that counts from an earlier one of the same name,
        // even when their values are equal.
        if (override_for(it->first) != &*it || already_placed(it->first)) continue;
        placed.push_back(it->first);
        entries.push_back(it->first + "=" + it->second);
    }
    return entries;
}

std::variant<ExecArguments, LaunchError> ExecArguments::make(const LaunchRequest& request) {
    for (const auto& [name, value] : request.env_overrides) {
        // An '=' would move the end of the name: "A=B" set to "c" would read as A with the value
        // "B=c". A NUL would cut the entry short.
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
            return LaunchError{"cannot start " + request.program.native() + ": invalid environment variable name \"" +
                               name + "\""};
    }
    ExecArguments built;
    auto environment = merged_environment(environ, request.env_overrides, request.env_removals);
    built.strings_.reserve(1 + request.args.size() + environment.size());
    built.strings_.push_back(request.program.native());
    built.strings_.insert(built.strings_.end(), request.args.begin(), request.args.end());
    for (auto& entry : environment) built.strings_.push_back(std::move(entry));

    const std::size_t arg_count = 1 + request.args.size();
    // Pointers are taken only now that strings_ has stopped growing, because a reallocation would
    // invalidate them. With two arguments, arg_count is 3: indexes 0 to 2 go to argv_, the rest to
    // envp_.
    for (std::size_t i = 0; i < built.strings_.size(); ++i) {
        auto& target = i < arg_count ? built.argv_ : built.envp_;
        target.push_back(built.strings_[i].data());
    }
    built.argv_.push_back(nullptr);
    built.envp_.push_back(nullptr);
    return built;
}

}  // namespace platform::posix
