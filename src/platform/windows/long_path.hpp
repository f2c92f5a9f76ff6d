#pragma once

// Paths for the Win32 path functions: one spelling for every way a path may
// be written, and no MAX_PATH cap.

#include <filesystem>
#include <string>

namespace platform::windows {

// `path` made absolute and normal as every Win32 call reads it
// (GetFullPathNameW): '/' as '\', "." and ".." and repeated separators
// resolved by the text, relative to the current directory. As given when the
// system cannot make it absolute.
std::filesystem::path full_path(const std::filesystem::path& path);

// full_path in the "\\?\" form ("\\?\UNC\server\share\..." for a share),
// which the Win32 functions pass on as it is, past MAX_PATH and without
// reading '/', '.' or '..' again: a path written with them must be made
// normal first, or the prefixed form names nothing. A path already in the
// "\\?\" or "\\.\" form (a device) is left as it is.
std::wstring long_path(const std::filesystem::path& path);

}  // namespace platform::windows
