// No hand-off target: the tool runs "list" itself and prints no hand-off marker.
#include "cases.hpp"
#include "support/case_failure.hpp"
#include "support/fixture_texts.hpp"
#include "support/fixtures.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"
#include "support/tool_exe.hpp"

using namespace test_support;

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoListenersHint = "No online listeners. Pass --all to include offline.";

// The step every case here starts with: "list" in the home, which must end
// with exit code 0. Its standard error is what the case then looks at.
std::string list_stderr(const fs::path& home, CheckPlace place = {}) {
    const ToolOutput out = vesk_cmd(home).arg("list").output("failed to run vesk list");
    check_eq(out.exit_code(), 0, place);
    return out.stderr_text();
}

}  // namespace

void handoff_none_when_manifest_missing_passes_through() {
    const ScratchDir home = setup_home();
    const std::string err = list_stderr(home.path());
    if (contains(err, "trampoline")) fail("no trampoline output expected with missing manifest, got: {}", err);
    if (contains(err, "HANDOFF:")) fail("no HANDOFF marker expected with missing manifest, got: {}", err);
    if (!contains(err, kNoListenersHint)) fail("expected LIST-05 hint in stderr, got: {}", err);
}

void handoff_none_when_manifest_malformed_passes_through() {
    const ScratchDir home = setup_home("NOT JSON");
    const std::string err = list_stderr(home.path());
    if (contains(err, "trampoline")) fail("malformed manifest must not produce trampoline output, got: {}", err);
    if (contains(err, "HANDOFF:")) fail("no HANDOFF marker expected with malformed manifest, got: {}", err);
}

void handoff_none_when_zel_quenta_missing() {
    const ScratchDir home = setup_home(kOtherPluginManifest);
    const std::string err = list_stderr(home.path());
    if (contains(err, "HANDOFF:")) fail("no HANDOFF marker expected with missing zel@quenta, got: {}", err);
}

void handoff_none_when_installpath_has_no_binary() {
    const ScratchDir home = setup_home();
    const fs::path empty_install_dir = home.path() / "empty_install_dir";
    make_dirs(empty_install_dir);
    write_file(plugin_manifest_path(home.path()), manifest_json(empty_install_dir));

    const std::string err = list_stderr(home.path());
    if (contains(err, "HANDOFF:")) fail("no HANDOFF marker expected when installPath has no vesk.exe, got: {}", err);
}

void handoff_none_when_installpath_points_to_same_binary() {
    const ScratchDir home = setup_home();
    // The manifest names the directory of the tool itself; nothing is written there.
    const fs::path install_dir = tool_exe_path().parent_path();
    if (!path_exists(install_dir / tool_exe_path().filename())) fail("expected vesk.exe in install_dir for this test");
    write_file(plugin_manifest_path(home.path()), manifest_json(install_dir));

    const std::string err = list_stderr(home.path());
    if (contains(err, "HANDOFF: trampoline ->"))
        fail("HANDOFF marker must not appear when target == current_exe, got: {}", err);
}
