#include "support/tool_exe.hpp"

#include "platform/system_text.hpp"

#ifndef VESK_TOOL_EXE
#error "VESK_TOOL_EXE must name the tool's executable (set by the build)"
#endif

#ifndef VESK_LAUNCH_SAFETY_LIMIT_SECONDS
#define VESK_LAUNCH_SAFETY_LIMIT_SECONDS 60
#endif

namespace test_support {

std::filesystem::path tool_exe_path() {
    // The build hands the path over with forward slashes; make it native.
    return platform::path_from_utf8(VESK_TOOL_EXE).make_preferred();
}

std::chrono::seconds launch_safety_limit() { return std::chrono::seconds(VESK_LAUNCH_SAFETY_LIMIT_SECONDS); }

}  // namespace test_support
