#pragma once

// A launch written as a command a person can paste into this platform's shell
// to run it again by hand: POSIX sh on POSIX, PowerShell on Windows.

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace platform {

// The removed variables, the environment overrides, the program and its
// arguments, each quoted so the shell passes it on byte for byte:
//   POSIX:   : | env -u VESK_HANDOFF_CHILD HOME=/tmp/h ... /path/vesk poll 'my id'
//            (standard input as the launch gave it: a pipe that ends at
//            once, or `<'/path/input'` at the end for the request's input
//            file; without removals the command starts at the first override)
//   Windows: $env:VESK_HANDOFF_CHILD=$null; $env:HOME='C:\h'; ... & 'C:\path\vesk.exe' 'poll' 'my id'
//            (PowerShell; the variables stay changed in that shell afterwards;
//            standard input is the shell's own, not the launch's;
//            a line whose words Windows PowerShell 5.1 would pass changed (an
//            empty word, a double quote) ends in a comment that says it needs
//            PowerShell 7.3 or later)
// A removed name that is also overridden shows only as its override. The time
// limit and the capture limit are not part of it.
std::string replay_command(const LaunchRequest& request);

// The removed names a replay line must unset: those no override sets anyway.
// Names compare exactly here; on Windows a name overridden in another case is
// unset first and then set, which comes to the same.
inline std::vector<std::string> replayed_removals(const LaunchRequest& request) {
    std::vector<std::string> names;
    for (const auto& name : request.env_removals) {
        bool overridden = false;
        for (const auto& entry : request.env_overrides) overridden = overridden || entry.first == name;
        if (!overridden) names.push_back(name);
    }
    return names;
}

}  // namespace platform
