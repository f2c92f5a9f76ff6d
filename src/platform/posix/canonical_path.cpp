#include "platform/canonical_path.hpp"

#include <system_error>

namespace platform {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

}  // namespace platform
