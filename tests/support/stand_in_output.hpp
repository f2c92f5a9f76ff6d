#pragma once

// Reading what a run of the stand-in printed and left, for the tests that
// drive the built stand-in (stand_in_home.hpp).

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/event_lines.hpp"
#include "support/fixtures.hpp"
#include "support/tool_command.hpp"

namespace test_support {

inline std::string text_of(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

// Standard output with Windows' text-mode line ends turned back into "\n".
inline std::string out_lines(const ToolOutput& out) {
    std::string text = out.stdout_text();
    std::erase(text, '\r');
    return text;
}

// The "file" of every EVENT line on standard output, in order.
inline std::vector<std::string> delivered_files(const ToolOutput& out) { return event_files(out_lines(out)); }

// The pid a perch record names; none when it names none or cannot be read.
// A number past the platform's range of process ids names none.
inline std::optional<platform::ProcessId> record_pid(const std::filesystem::path& info) {
    const auto record = json::Document::parse(read_file(info));
    const auto pid = record ? record->root().member("pid") : std::nullopt;
    const auto value = pid ? pid->as_unsigned() : std::nullopt;
    if (!value || *value > std::numeric_limits<platform::ProcessId>::max()) return std::nullopt;
    return static_cast<platform::ProcessId>(*value);
}

}  // namespace test_support
