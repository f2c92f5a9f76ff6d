#pragma once

// What a folder holds, to show that a command changed nothing in it.

#include <filesystem>
#include <set>
#include <string>

namespace test_support {

// Every path under `root` with the size and a hash of each file's bytes;
// nothing below an entry directly under `root` named `skip` (the data folder
// in a home, say). Links are listed, not followed.
std::set<std::string> snapshot(const std::filesystem::path& root, const std::filesystem::path& skip = {});

}  // namespace test_support
