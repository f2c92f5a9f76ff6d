#include "support/fixture_texts.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "platform/system_text.hpp"

namespace test_support {

namespace {

// Paths become text as the file system holds them, decoded lossily so the
// file always holds valid UTF-8.
std::string path_text(const std::filesystem::path& path) {
    return platform::decode_utf8_lossy(platform::path_to_utf8(path));
}

}  // namespace

// A JSON writer rather than a template with the text pasted in: for every
// ordinary text the bytes are the same, and one holding a quote or a control
// character still gives valid JSON.
std::string perch_record(const PerchFields& fields) {
    json::Writer record;
    // clang-format off: one key and its value per line
    record.begin_object()
        .key("vesk_id").string(fields.id)
        .key("started").string(fields.started)
        .key("mode").string(fields.mode)
        .key("pid").number(fields.pid)
        .key("session_id").string(fields.session_id)
        .key("state").string(fields.state);
    // clang-format on
    if (fields.pid_identity) record.key("pid_identity").string(*fields.pid_identity);
    record.end_object();
    return record.text();
}

std::string settings_json(const std::filesystem::path& tool_path) {
    std::string forward = path_text(tool_path);
    std::replace(forward.begin(), forward.end(), '\\', '/');
    json::Writer settings;
    // clang-format off: one key and its value per line
    settings.begin_object()
        .key("env").begin_object()
            .key("VESK").string(forward)
            .key("LIVE").string(forward + " live")
        .end_object()
        .key("hooks").begin_object().end_object()
        .end_object();
    // clang-format on
    return settings.text();
}

std::string manifest_json(const std::filesystem::path& install_dir) {
    json::Writer manifest;
    // clang-format off: one key and its value per line
    manifest.begin_object()
        .key("version").number(2)
        .key("plugins").begin_object()
            .key("zel@quenta").begin_array()
                .begin_object()
                    .key("installPath").string(path_text(install_dir))
                    .key("version").string("test-bin-b")
                    .key("scope").string("user")
                .end_object()
            .end_array()
        .end_object()
        .end_object();
    // clang-format on
    return manifest.text();
}

std::string listener_record(std::string_view perch_id, platform::ProcessId pid) {
    return perch_record({.id = perch_id, .mode = "listen", .pid = pid, .state = "listener"});
}

std::string psyche_record(std::string_view name) {
    const std::string id = std::string(name) + "-psyche";
    return perch_record({.id = id,
                         .mode = "poll",
                         .pid = 4294967295u,
                         .state = "psyche",
                         .started = "2026-05-21T00:00:00Z",
                         .session_id = "phase25-relo"});
}

}  // namespace test_support
