#pragma once

// The one way the POSIX side words a failed system call.

#include <string>

#include "platform/process.hpp"

namespace platform::posix {

// "<what>: <the operating system's reason for errno `error_number`>".
LaunchError os_error(const std::string& what, int error_number);

}  // namespace platform::posix
