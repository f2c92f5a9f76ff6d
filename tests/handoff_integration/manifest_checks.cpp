// The handoff library called directly on constant inputs: no process, no file.
#include <filesystem>

#include "cases.hpp"
#include "handoff/handoff.hpp"
#include "json/json.hpp"
#include "support/case_failure.hpp"
#include "support/fixture_texts.hpp"

using namespace test_support;

namespace {

constexpr const char* kValidManifest =
    R"({"version":2,"plugins":{"zel@quenta":[{"installPath":"/path/to/zel","version":"1.8.5"}]}})";

json::Document parse_manifest(const char* text) {
    std::string problem;
    auto manifest = json::Document::parse(text, {}, &problem);
    if (!manifest) fail("the manifest does not parse: {}", problem);
    return std::move(*manifest);
}

}  // namespace

void extract_from_valid_manifest() {
    const auto manifest = parse_manifest(kValidManifest);
    const auto install_path = handoff::extract_install_path(manifest.root());
    check_eq(install_path, std::optional<std::string_view>("/path/to/zel"));
}

void extract_from_missing_plugin() {
    const auto manifest = parse_manifest(kOtherPluginManifest);
    const auto install_path = handoff::extract_install_path(manifest.root());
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
