#pragma once

// The tool's data folder: veskery/ under the data root, one directory per
// perch. It is opened once per command, and everything below it is reached
// from the opened directory without following links (platform/directory.hpp).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/directory.hpp"

namespace tool {

// How long a command waits for another one that holds a perch's lock. The
// longest holder is a `live start` waiting for its wrapper to come up.
inline constexpr std::chrono::seconds kPerchLockWait{30};

// veskery/ under `data_root`, which is created with its parents first. Fails
// naming the path when veskery is a link, not a directory, or unreadable.
platform::Directory create_veskery(const std::filesystem::path& data_root);

// The same without creating anything: nothing when veskery does not exist
// (no perch was ever registered). Anything else that keeps it from being
// read is a failure, never an empty data folder.
std::optional<platform::Directory> open_veskery(const std::filesystem::path& data_root);

// The lock every command that changes perch `id`'s files, or moves its
// folder, holds while it does: veskery/.locks/<id>.lock, where no perch
// name can be. `send` and a relocating `live start` take it, so a message is
// never written into a folder that is being moved.
platform::FileLock lock_perch(const platform::Directory& veskery, std::string_view id);

}  // namespace tool
