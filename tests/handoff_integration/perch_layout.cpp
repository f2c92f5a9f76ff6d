// Where "live start" keeps an agent's psyche perch: nested under the agent's
// own perch, with an older flat perch moved there.
#include <chrono>
#include <string>

#include "cases.hpp"
#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"
#include "support/live_agent_stop.hpp"
#include "support/tool_command.hpp"

using namespace test_support;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// For this agent the perch is expected at phase25nestp/nested/phase25nestp-psyche under the
// veskery directory, and the flat phase25nestp-psyche beside the agent must hold no info.json.
void nested_psyche_layout() {
    const std::string agent = "phase25nestp";
    const ScratchDir home = setup_home();
    const fs::path veskery = veskery_path(home.path());

    // Declared after home, so it is destroyed first, while the home still exists. Declared before
    // the launch, so it also takes effect when the launch or a later check throws.
    const StopLiveOnExit stop(home.path(), agent);
    const ToolOutput out =
        vesk_cmd(home.path()).args({"live", "start", agent}).timeout(30s).output("failed to run live start");
    const std::string err = out.stderr_text();

    const fs::path nested_ready = veskery / agent / "nested" / (agent + "-psyche") / "ready";
    if (!path_exists(nested_ready))
        fail("expected nested psyche ready file at {}; stderr={}", platform::path_to_utf8(nested_ready), err);
    if (path_exists(veskery / (agent + "-psyche") / "info.json"))
        fail("legacy flat psyche path must NOT exist for a fresh start; stderr={}", err);
}

void psyche_relocate_on_start() {
    const std::string agent = "phase25relo";
    const ScratchDir home = setup_home();
    const fs::path veskery = veskery_path(home.path());
    // The flat perch has to be in place before the launch, as "live start" is the step expected to
    // move it.
    make_psyche_perch(home.path(), agent);

    // Same order as in the case above: after home, before the launch.
    const StopLiveOnExit stop(home.path(), agent);
    const ToolOutput out = vesk_cmd(home.path())
                               .args({"live", "start", agent})
                               .timeout(30s)
                               .output("failed to run live start for relocate");
    const std::string err = out.stderr_text();

    const fs::path nested_info = veskery / agent / "nested" / (agent + "-psyche") / "info.json";
    if (!path_exists(nested_info))
        fail("expected migrated info.json at nested path {}; stderr={}", platform::path_to_utf8(nested_info), err);
    // Checks the directory itself and not just its info.json, so a move that copied the contents
    // and left the old directory behind fails here.
    if (path_exists(veskery / (agent + "-psyche")))
        fail("legacy flat psyche perch should have been removed after relocate; stderr={}", err);
}
