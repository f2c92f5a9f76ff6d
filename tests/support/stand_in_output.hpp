#pragma once

// Reading what a run of the stand-in printed and left, for the tests that
// drive the built stand-in (the tool's unit tests and its fault table).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "platform/system_text.hpp"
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
inline std::vector<std::string> delivered_files(const ToolOutput& out) {
    std::vector<std::string> files;
    const std::string text = out_lines(out);
    std::size_t at = 0;
    while ((at = text.find("EVENT ", at)) != std::string::npos) {
        const auto end = text.find('\n', at);
        const auto event = json::Document::parse(text.substr(at + 6, end - at - 6));
        const auto file = event ? event->root().member("file") : std::nullopt;
        files.emplace_back(file && file->as_string() ? *file->as_string() : "<not an event>");
        at = end;
    }
    return files;
}

// The pid a perch record names; none when it names none or cannot be read.
inline std::optional<std::uint64_t> record_pid(const std::filesystem::path& info) {
    const auto record = json::Document::parse(read_file(info));
    const auto pid = record ? record->root().member("pid") : std::nullopt;
    return pid ? pid->as_unsigned() : std::nullopt;
}

}  // namespace test_support
