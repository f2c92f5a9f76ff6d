#pragma once

// Writing files that other processes read while they change.

#include <filesystem>
#include <string>
#include <string_view>

namespace tool {

// A name no other writer in this or any other process picks: the process id,
// a per-process counter and the time in nanoseconds.
std::string unique_name_part();

// Writes `bytes` to a temporary file beside `destination` and renames it into
// place, so a reader sees the old file or the whole new one, never a part.
// Throws std::filesystem::filesystem_error naming the path on failure and
// leaves no temporary file behind.
void write_file_atomically(const std::filesystem::path& destination, std::string_view bytes);

// The same, with the temporary file in `staging_dir` (on the same file system):
// for a destination directory whose readers take every file they find there.
void write_file_atomically(const std::filesystem::path& destination, std::string_view bytes,
                           const std::filesystem::path& staging_dir);

// Creates an empty file, or leaves an existing one as it is. Throws like above.
void touch_file(const std::filesystem::path& path);

}  // namespace tool
