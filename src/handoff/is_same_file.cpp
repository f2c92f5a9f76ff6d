#include "handoff/handoff.hpp"
#include "platform/canonical_path.hpp"

namespace handoff {

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (paths_equal(a, b)) return true;
    // Both are resolved before either answer is looked at.
    const auto resolved_a = platform::canonical_path(a);
    const auto resolved_b = platform::canonical_path(b);
    if (!resolved_a || !resolved_b) return false;
    return paths_equal(*resolved_a, *resolved_b);
}

}  // namespace handoff
