/*
 * Decides whether another installed copy of this program should take over. One function gathers
 * the manifest path and the running executable, the other reads the install path from the manifest
 * and checks the copy there. Whatever is missing or unusable along the way yields nothing, so
 * callers simply carry on as they are.
 */
#include "tool/handoff/handoff_target.hpp"

#include <string>

#include "handoff/handoff.hpp"
#include "json/json.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "tool/read_file.hpp"

namespace tool {

namespace fs = std::filesystem;

std::optional<fs::path> find_handoff_target(const fs::path& manifest_file, const fs::path& own_exe) {
    const auto text = read_whole_file(manifest_file);
    if (!text) return std::nullopt;
    const auto manifest = json::Document::parse(*text);
    if (!manifest) return std::nullopt;
    const auto install_path = handoff::extract_install_path(manifest->root());
    if (!install_path || install_path->empty()) return std::nullopt;
    const fs::path install_dir = platform::path_from_utf8(*install_path);
    // A relative path would be resolved against whatever directory the caller happens to run in.
    if (!install_dir.is_absolute()) return std::nullopt;

    // The copy must bear the running file's own name: /opt/b as install path and /opt/a/vesk
    // running give /opt/b/vesk.
    fs::path candidate = install_dir / own_exe.filename();
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) return std::nullopt;
    // Without this check an up-to-date copy would hand over to itself.
    if (handoff::is_same_file(candidate, own_exe)) return std::nullopt;
    return candidate;
}

std::optional<fs::path> resolve_handoff_target(const Locations& locations) {
    const auto manifest = locations.plugin_manifest();
    if (!manifest) return std::nullopt;
    const auto own_exe = platform::current_exe();
    if (!own_exe) return std::nullopt;
    return find_handoff_target(*manifest, *own_exe);
}

}  // namespace tool
