#pragma once

// Reading a file the tool keeps or is told about, whole.

#include <filesystem>
#include <optional>
#include <string>

namespace tool {

// The bytes of the file at `path`; empty when it cannot be opened or read.
// Never throws.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tool
