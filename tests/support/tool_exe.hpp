#pragma once

#include <chrono>
#include <filesystem>

namespace test_support {

// The absolute path of the tool the suite launches, fixed when the suite is
// built (the VESK_TOOL_EXE setting; by default the bundled stand-in). Its file
// name is the tool's ("vesk" plus the platform's executable suffix).
std::filesystem::path tool_exe_path();

// The longest any launch of the tool may take when the case sets no limit of
// its own: a tool that hangs then fails its case instead of hanging the suite.
// 60 s, well under CTest's timeout for a case; fixed when the suite is built.
std::chrono::seconds launch_safety_limit();

}  // namespace test_support
