#include "support/fixture_texts.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"

namespace {

using ordered_json = nlohmann::ordered_json;

// A JSON writer rather than a template with the text pasted in: for every
// ordinary path the bytes are the same, and a path holding a quote or a
// control character still gives valid JSON.
std::string compact(const ordered_json& value) { return value.dump(); }

// Paths become text as the file system holds them, decoded lossily so the
// writer never meets invalid UTF-8.
std::string path_text(const std::filesystem::path& path) {
    return platform::decode_utf8_lossy(platform::path_to_utf8(path));
}

ordered_json perch_record(std::string_view id, std::string_view started, std::string_view mode,
                          std::uint64_t pid, std::string_view session_id, std::string_view state) {
    ordered_json record = ordered_json::object();
    record["vesk_id"] = platform::decode_utf8_lossy(id);
    record["started"] = started;
    record["mode"] = mode;
    record["pid"] = pid;
    record["session_id"] = session_id;
    record["state"] = state;
    return record;
}

}  // namespace

std::string settings_json(const std::filesystem::path& tool_path) {
    std::string forward = path_text(tool_path);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    ordered_json settings = ordered_json::object();
    settings["env"]["VESK"] = forward;
    settings["env"]["LIVE"] = forward + " live";
    settings["hooks"] = ordered_json::object();
    return compact(settings);
}

std::string manifest_json(const std::filesystem::path& install_dir) {
    ordered_json install = ordered_json::object();
    install["installPath"] = path_text(install_dir);
    install["version"] = "test-bin-b";
    install["scope"] = "user";
    ordered_json manifest = ordered_json::object();
    manifest["version"] = 2;
    manifest["plugins"]["zel@quenta"] = ordered_json::array({install});
    return compact(manifest);
}

std::string listener_record(std::string_view perch_id, platform::ProcessId pid) {
    return compact(perch_record(perch_id, "2026-04-19T00:00:00Z", "listen", pid, "test", "listener"));
}

std::string psyche_record(std::string_view name) {
    const std::string id = std::string(name) + "-psyche";
    return compact(perch_record(id, "2026-05-21T00:00:00Z", "poll", 4294967295u, "phase25-relo", "psyche"));
}
