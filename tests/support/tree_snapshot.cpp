#include "support/tree_snapshot.hpp"

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace test_support {

std::set<std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::set<std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (!skip.empty() && relative == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const bool file = it->is_regular_file() && !it->is_symlink();
        const std::string bytes = file ? read_file(it->path()) : "";
        seen.insert(fmt::format("{} {} {:x}", platform::path_to_utf8(relative),
                                file ? std::to_string(bytes.size()) : (it->is_symlink() ? "link" : "dir"),
                                std::hash<std::string>{}(bytes)));
    }
    return seen;
}

}  // namespace test_support
