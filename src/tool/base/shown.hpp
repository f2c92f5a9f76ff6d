#pragma once

// How paths and names read in what the tool prints: control characters and
// line breaks escaped, so nothing found on disk or in a manifest can add a
// line (a forged marker for a caller that reads them line by line) or drive
// the terminal. Plain text prints exactly as it is.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_text.hpp"

namespace tool {

inline std::string shown(const std::filesystem::path& path) {
    return platform::printable_text(platform::path_to_utf8(path));
}

inline std::string shown(std::string_view text) { return platform::printable_text(text); }
inline std::string shown(const std::string& text) { return platform::printable_text(text); }
inline std::string shown(const char* text) { return platform::printable_text(text); }

}  // namespace tool
