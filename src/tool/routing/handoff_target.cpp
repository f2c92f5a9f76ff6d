#include "tool/routing/handoff_target.hpp"

#include <string>

#include "handoff/handoff.hpp"
#include "json/json.hpp"
#include "platform/directory.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/base/environment_flags.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// The manifest is read under the same bounds as any JSON the tool is handed:
// past them it counts as malformed, which means no target.
constexpr json::Limits kManifestLimits{};

}  // namespace

std::optional<fs::path> find_handoff_target(const fs::path& manifest_file, const fs::path& own_exe) {
    // A regular file only (links followed: the user may keep the manifest
    // elsewhere); a FIFO or device is refused at once, never read.
    const auto text = platform::read_regular_file(manifest_file, kManifestLimits.max_bytes);
    if (!std::holds_alternative<std::string>(text)) return std::nullopt;
    const auto manifest = json::Document::parse(std::get<std::string>(text), kManifestLimits);
    if (!manifest) return std::nullopt;
    const auto install_path = handoff::extract_install_path(manifest->root());
    if (!install_path || install_path->empty()) return std::nullopt;
    const fs::path install_dir = platform::path_from_utf8(*install_path);
    if (!install_dir.is_absolute()) return std::nullopt;

    fs::path candidate = install_dir / own_exe.filename();
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) return std::nullopt;
    if (handoff::is_same_file(candidate, own_exe)) return std::nullopt;
    return candidate;
}

std::optional<fs::path> resolve_handoff_target(const Locations& locations) {
    const auto manifest = locations.plugin_manifest();
    if (!manifest) return std::nullopt;
    const auto own_exe = platform::current_exe();
    if (!own_exe) return std::nullopt;
    auto target = find_handoff_target(*manifest, *own_exe);
    // The psyche wrapper names a copy it found it cannot run; its poll serves
    // the perch itself rather than deferring to that copy again and again.
    const auto unusable = read_variable(kUnusableTarget);
    if (target && unusable && !unusable->empty() && handoff::paths_equal(*target, platform::path_from_utf8(*unusable)))
        return std::nullopt;
    return target;
}

}  // namespace tool
