#pragma once

// A scratch directory as a failure report shows it: every entry relative to
// the root, with each file's size, and the beginning of every text file (the
// manifest, the settings, each info.json, the messages, the logs).

#include <filesystem>
#include <string>

namespace test_support {

// One line per entry, in name order, indented by two spaces:
//   .claude/
//   .claude/settings.json  63 bytes
//     | {"env":{...}}
// A file counts as text when its first bytes hold no NUL; its first 4 KiB are
// shown, decoded lossily, each line after "| ". Links are shown, not followed.
// At most a few hundred entries are listed.
std::string describe_tree(const std::filesystem::path& root);

}  // namespace test_support
