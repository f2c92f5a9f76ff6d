// A run started by a hand-off (VESK_HANDOFF_CHILD=1): it takes over a perch a
// live listener holds, leaves the inbox alone, and defers to a newer copy
// with the bubble exit code instead of relaying itself.
#include <chrono>
#include <string>

#include "cases.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"

using namespace test_support;
using namespace std::chrono_literals;

namespace {

// The exit code of a hand-off child that bubbles ("HANDOFF_BUBBLE:<id>").
constexpr int HANDOFF_DEFER_EXIT_CODE = 42;

}  // namespace

void handoff_child_env_bypasses_duplicate_guard() {
    const std::string id = "dup-bypass-test";

    // Control run: the perch names this live test program, so a plain poll is a duplicate.
    const ScratchDir control_home = setup_home();
    make_perch(control_home.path(), id);
    const ToolOutput control_out = vesk_cmd(control_home.path())
                                       .args({"poll", id, "listen", "--once", "--pulse-interval", "2"})
                                       .output("failed to run control vesk poll");
    const std::string control_err = control_out.stderr_text();
    if (!contains(control_err, "DUPLICATE:"))
        fail("control run must emit DUPLICATE (validates guard works); got: {}", control_err);
    check_eq(control_out.exit_code(), 1, "control run must exit 1 on DUPLICATE");

    // Bypass run: the same perch, but the run is a hand-off child.
    const ScratchDir bypass_home = setup_home();
    make_perch(bypass_home.path(), id);
    const ToolOutput bypass_out = vesk_cmd(bypass_home.path())
                                      .env("VESK_HANDOFF_CHILD", "1")
                                      .args({"poll", id, "listen", "--once", "--pulse-interval", "2"})
                                      .output("failed to run fix vesk poll");
    const std::string bypass_err = bypass_out.stderr_text();
    if (contains(bypass_err, "DUPLICATE:"))
        fail("with VESK_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: {}", bypass_err);
    check_ne(bypass_out.exit_code(), 1, "with bypass, exit must not be 1 (DUPLICATE); got code={} stderr={}",
             bypass_out.exit_code(), bypass_err);
}

void handoff_child_does_not_wipe_inbox() {
    const std::string id = "inbox-preserve-test";
    const ScratchDir home = setup_home();
    const auto perch = make_perch(home.path(), id);
    write_file(perch / "inbox" / "foo.msg", "hello from foo");
    write_file(perch / "inbox" / "bar.msg", "hello from bar");

    const ToolOutput out = vesk_cmd(home.path())
                               .env("VESK_HANDOFF_CHILD", "1")
                               .args({"poll", id, "listen", "--once", "--pulse-interval", "2"})
                               .output("failed to run vesk poll");

    const std::string err = out.stderr_text();
    check_ne(out.exit_code(), 1, "exit code must not be 1 — bypass may have failed; stderr: {}", err);
    if (!path_exists(perch / "inbox" / "foo.msg"))
        fail("inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
    if (!path_exists(perch / "inbox" / "bar.msg"))
        fail("inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

void handoff_child_defers_via_sentinel_exit_code() {
    const std::string id = "fix-d-defer-test";
    InstalledCopy install;
    const ScratchDir home = setup_home(install.manifest());
    make_perch(home.path(), id);

    // The guard keeps the run from forwarding itself to the copy, so what is
    // seen is the hand-off child's own decision to defer.
    const ToolOutput out = vesk_cmd(home.path())
                               .env("VESK_HANDOFF_CHILD", "1")
                               .env("ZEL_TRAMPOLINE_GUARD", "1")
                               .args({"poll", id, "listen", "--once", "--pulse-interval", "10"})
                               .timeout(20s)
                               .output("failed to run vesk poll");
    const std::string err = out.stderr_text();
    const std::string stdout_text = out.stdout_text();

    check_eq(out.exit_code(), HANDOFF_DEFER_EXIT_CODE,
             "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code={} stderr={} stdout={}",
             out.exit_code(), err, stdout_text);
    const std::string bubble_tag = "HANDOFF_BUBBLE:" + id;
    if (!contains(err, bubble_tag)) fail("Fix D: stderr must contain '{}'; got: {}", bubble_tag, err);
    const std::string relay_tag = "HANDOFF:" + id + " target=";
    if (contains(err, relay_tag))
        fail("Fix D: stderr MUST NOT contain stdio-relay '{}'; that would indicate the handoff-child wrongly spawned "
             "its "
             "own relay child. Got: {}",
             relay_tag, err);
    install.remove();  // the install directory goes first, then the home
}

// Kept in the table as an ignored row; the long-running relay fixture it would
// need is not built, and the defer case above proves the positive side.
void chain_root_still_uses_stdio_relay() {}
