#include "handoff/handoff.hpp"

namespace handoff {

namespace {

// The value under `key` when `value` is an object that has it; null otherwise.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) {
    const auto* plugins = member(manifest, "plugins");
    if (!plugins) return std::nullopt;
    const auto* records = member(*plugins, "zel@quenta");
    if (!records || !records->is_array() || records->empty()) return std::nullopt;
    // Only the first install record counts, even when a later one has a path.
    const auto* install_path = member(records->front(), "installPath");
    if (!install_path || !install_path->is_string()) return std::nullopt;
    return std::string_view(install_path->get_ref<const std::string&>());
}

}  // namespace handoff
