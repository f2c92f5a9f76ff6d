// The handoff library called directly on constant inputs: no process, no file.
#include <filesystem>

#include "cases.hpp"
#include "handoff/handoff.hpp"
#include "support/case_failure.hpp"

namespace {

constexpr const char* kValidManifest =
    R"({"version":2,"plugins":{"zel@quenta":[{"installPath":"/path/to/zel","version":"1.8.5"}]}})";
constexpr const char* kOtherPluginManifest = R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})";

nlohmann::json parse_manifest(const char* text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        fail("{}", error.what());
    }
}

}  // namespace

void extract_from_valid_manifest() {
    const auto manifest = parse_manifest(kValidManifest);
    const auto install_path = handoff::extract_install_path(manifest);
    check_eq(install_path, std::optional<std::string_view>("/path/to/zel"));
}

void extract_from_missing_plugin() {
    const auto manifest = parse_manifest(kOtherPluginManifest);
    const auto install_path = handoff::extract_install_path(manifest);
    check_eq(install_path, std::optional<std::string_view>());
}

void is_same_file_literal_path_equality() {
    const std::filesystem::path p = "/some/path/vesk.exe";
    if (!handoff::is_same_file(p, p)) fail("assertion failed: handoff::is_same_file(&p, &p)");
}

void is_same_file_nonexistent_pair_returns_false() {
    const std::filesystem::path a = "/nonexistent/a/vesk.exe";
    const std::filesystem::path b = "/nonexistent/b/vesk.exe";
    if (handoff::is_same_file(a, b)) fail("assertion failed: !handoff::is_same_file(&a, &b)");
}
