// A newer copy named by the plugin manifest: the tool forwards the run to it,
// unless the guard variable says the run was forwarded already.
#include "cases.hpp"
#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/installed_copy.hpp"
#include "support/text.hpp"
#include "support/tool_command.hpp"

using namespace test_support;

// The marker on standard error is the evidence of forwarding. The exit code cannot serve as that,
// since the last check accepts two values.
void trampoline_forwards_to_new_binary() {
    const TrampolineFixture fixture = lay_trampoline_fixture();

    const ToolOutput out = vesk_cmd(fixture.home.path()).arg("whoami").output("failed to run vesk whoami");
    const std::string err = out.stderr_text();
    const std::string stdout_text = out.stdout_text();

    if (!contains(err, "HANDOFF: trampoline ->"))
        fail("expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='{}' stdout='{}'", err,
             stdout_text);
    const std::string copy_dir = platform::path_to_utf8(fixture.install.copy().parent_path());
    const std::string copy_name = platform::path_to_utf8(fixture.install.copy().filename());
    // Either the copy's file name or its directory is enough; the case fails when both are absent
    // from standard error.
    if (!contains(err, copy_name) && !contains(err, copy_dir))
        fail("HANDOFF marker should reference binary_b's path; got stderr='{}'", err);
    // Checked apart from the marker, because a marker printed ahead of a launch attempt would not
    // show that the launch worked.
    if (contains(err, "trampoline exec failed")) fail("trampoline should succeed, stderr: {}", err);
    if (contains(err, "trampoline spawn failed")) fail("trampoline should succeed, stderr: {}", err);
    // Both 0 and 1 are accepted for "whoami" here; another code fails the case and reports both
    // streams.
    if (out.exit_code() != 0 && out.exit_code() != 1)
        fail("exit code {} unexpected; stderr: {}; stdout: {}", out.exit_code(), err, stdout_text);
}

// Uses the same fixture as the forwarding case, so a copy is installed and a missing marker cannot
// be put down to a missing target.
void trampoline_guard_breaks_infinite_loop() {
    const TrampolineFixture fixture = lay_trampoline_fixture();

    const ToolOutput out = vesk_cmd(fixture.home.path())
                               .env("ZEL_TRAMPOLINE_GUARD", "1")
                               .arg("--help")
                               .output("failed to run vesk --help");
    const std::string err = out.stderr_text();
    const std::string stdout_text = out.stdout_text();
    // The banner may come on either stream. The newline between them keeps a match from forming
    // across the join.
    const std::string combined = stdout_text + "\n" + err;

    check_eq(out.exit_code(), 0);
    if (!contains(combined, "Rozirid vesk messaging"))
        fail("expected help banner, got stdout='{}' stderr='{}'", stdout_text, err);
    if (contains(err, "HANDOFF: trampoline ->"))
        fail("HANDOFF marker must not appear when guard is set, got stderr: {}", err);
    // Wider than the check before it: this also catches the failure texts, such as "trampoline
    // exec failed", which would mean that a forward was tried despite the guard.
    if (contains(err, "trampoline")) fail("trampoline should be guarded, got stderr: {}", err);
}
