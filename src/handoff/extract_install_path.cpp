#include "handoff/handoff.hpp"

namespace handoff {

std::optional<std::string_view> extract_install_path(const json::Value& manifest) {
    const auto plugins = manifest.member("plugins");
    const auto records = plugins ? plugins->member("zel@quenta") : std::nullopt;
    if (!records || !records->is_array()) return std::nullopt;
    // Only the first install record counts, even when a later one has a path.
    const auto first = records->element(0);
    const auto install_path = first ? first->member("installPath") : std::nullopt;
    return install_path ? install_path->as_string() : std::nullopt;
}

}  // namespace handoff
