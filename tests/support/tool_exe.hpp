#pragma once

#include <filesystem>

// The absolute path of the tool the suite launches, fixed when the suite is
// built (the VESK_TOOL_EXE setting; by default the bundled stand-in). Its file
// name is the tool's ("vesk" plus the platform's executable suffix).
std::filesystem::path tool_exe_path();
