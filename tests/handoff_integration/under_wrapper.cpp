// A poll started by the psyche wrapper (VESK_UNDER_WRAPPER=1): with a newer
// copy installed it defers with exit code 2; without one it polls as usual.
#include <string>

#include "cases.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"

using namespace test_support;

namespace {

// The exit code of a poll that defers to its wrapper ("HANDOFF_DEFER:<id>").
constexpr int kWrapperDeferExitCode = 2;

}  // namespace

void under_wrapper_env_causes_exit_2_and_defer_tag() {
    const std::string id = "under-wrap-defer-test";
    InstalledCopy install;
    const ScratchDir home = setup_home(install.manifest());

    // The guard keeps the run from forwarding itself, so the deferral seen is
    // the wrapper rule itself.
    const ToolOutput out = vesk_cmd(home.path())
                               .env("VESK_UNDER_WRAPPER", "1")
                               .env("ZEL_TRAMPOLINE_GUARD", "1")
                               .args({"poll", id, "listen", "--once", "--psyche", "--pulse-interval", "5"})
                               .output("failed to run vesk poll");
    const std::string err = out.stderr_text();
    const std::string stdout_text = out.stdout_text();

    check_eq(out.exit_code(), kWrapperDeferExitCode, "exit code must be 2 for HANDOFF_DEFER; stderr='{}' stdout='{}'",
             err, stdout_text);
    const std::string defer_tag = "HANDOFF_DEFER:" + id;
    if (!contains(err, defer_tag)) fail("stderr must contain '{}'; got: {}", defer_tag, err);
    if (contains(err, "HANDOFF:" + id + " target="))
        fail("stderr must NOT contain stdio-relay 'HANDOFF:{} target='; got: {}", id, err);
    install.remove();  // the install directory goes first, then the home
}

void under_wrapper_env_without_handoff_polls_normally() {
    const std::string id = "under-wrap-no-handoff-test";
    const ScratchDir home = setup_home();

    const ToolOutput out = vesk_cmd(home.path())
                               .env("VESK_UNDER_WRAPPER", "1")
                               .args({"poll", id, "listen", "--once", "--psyche", "--pulse-interval", "2"})
                               .output("failed to run vesk poll");
    const std::string err = out.stderr_text();
    const std::string stdout_text = out.stdout_text();

    check_eq(out.exit_code(), 0, "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='{}' stdout='{}'", err,
             stdout_text);
    if (!contains(stdout_text, "PULSE_TRIGGER")) fail("stdout must contain PULSE_TRIGGER; got: {}", stdout_text);
    if (contains(err, "HANDOFF_DEFER:"))
        fail("stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: {}", err);
}
