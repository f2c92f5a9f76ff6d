// The plugin manifest as the hand-off reads it from disk: bounded parse, then
// the install path of the first zel@quenta record, then the path comparison
// the hand-off makes with it.

#include <string>

#include "fuzz_check.hpp"
#include "handoff/handoff.hpp"
#include "platform/system_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = json::Document::parse(fuzz::bytes_of(data, size), json::Limits{});
    if (!manifest) return 0;
    const auto install_path = handoff::extract_install_path(manifest->root());
    if (!install_path) return 0;

    // A copy reads every byte of the view, so a view past its string shows.
    const std::string text(*install_path);
    fuzz::require(fuzz::is_valid_utf8(text), "the install path is UTF-8", text);
    const auto path = platform::path_from_utf8(text);
    fuzz::require(handoff::paths_equal(path, path), "a path equals itself", text);
    return 0;
}
