#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The absolute path of an existing file or directory with every link followed,
// as the file system reports it for the opened object. Empty when the path
// does not exist or cannot be opened. Never throws.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace platform
