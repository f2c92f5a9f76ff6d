#pragma once

// The one way the Windows side words a failed Win32 call, and names the
// program a launch was for.

#include <windows.h>

#include <string>

#include "platform/process.hpp"

namespace platform::windows {

// The system's text for a Win32 error code, in UTF-8, without the trailing
// line break FormatMessageW adds; "error N" when the system has none.
std::string error_text(unsigned long code);

// "<what>: <the system's reason>".
LaunchError os_error(const std::string& what, DWORD code);

// The program of `request` as UTF-8, for messages.
std::string program_text(const LaunchRequest& request);

}  // namespace platform::windows
