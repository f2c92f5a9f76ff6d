#pragma once

// A launch written as a command a person can paste into this platform's shell
// to run it again by hand: POSIX sh on POSIX, PowerShell on Windows.

#include <string>

#include "platform/process.hpp"

namespace platform {

// The environment overrides, the program and its arguments, each quoted so the
// shell passes it on byte for byte:
//   POSIX:   HOME=/tmp/h 'ZEL_HOME=...' ... /path/vesk poll 'my id' </dev/null
//            (standard input from /dev/null, as captured runs give none)
//   Windows: $env:HOME='C:\h'; ... & 'C:\path\vesk.exe' 'poll' 'my id'
//            (PowerShell; the variables stay set in that shell afterwards)
// The time limit is not part of it.
std::string replay_command(const LaunchRequest& request);

}  // namespace platform
