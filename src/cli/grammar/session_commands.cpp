// Session clean-up and resume, the plugin's SessionStart handler, the hidden
// hook handlers (which read their input as JSON from standard input, not from
// arguments) and the two sync subcommands.
//
// Every about and help text here is the tool's published text, byte for byte:
// users and scripts read them as they stand. Do not reword, re-wrap or correct
// them. help/ beside this file holds every text as printed, and cli_test's
// PublishedTexts fails on any change to one (its header says how to write the
// files anew when a change is meant).

#include "cli/grammar/declare.hpp"
#include "cli/grammar/subcommands.hpp"

namespace cli::grammar {

namespace {

Command without_arguments(const char* name, const char* about) {
    Command command(name);
    command.about(about);
    return command;
}

Command hidden_without_arguments(const char* name, const char* about) {
    Command command = without_arguments(name, about);
    command.hidden();
    return command;
}

}  // namespace

Command cleanup_session_command() {
    Command command("cleanup-session");
    command.arg(positional("session_id")).about("Clean up a session");
    return command;
}

Command session_resume_command() { return without_arguments("session-resume", "Resume a session"); }

Command plugin_session_start_command() {
    return without_arguments("plugin-session-start",
                             "Plugin SessionStart hook handler (env var injection + session-resume)");
}

Command sync_pull_async_command() {
    Command command("sync-pull-async");
    command.arg(option("agent").required())
        .arg(option("project"))
        .about("Phase 35: fire-and-forget pull for the UserPromptSubmit detached child. Always exits 0; silent on "
               "no-op (D-14). Not user-facing");
    return command;
}

Command psyche_sync_setup_command() {
    Command command("psyche-sync-setup");
    command.arg(flag("disable").help("Force-disable sync (D-19 user-driven hard stop)"))
        .about("Phase 35: unified setup driver (auto + manual paths both route through here). Idempotent; safe to "
               "re-run");
    return command;
}

Command hook_subagent_start_command() {
    return hidden_without_arguments("hook-subagent-start", "Hidden: SubagentStart hook handler (reads stdin JSON)");
}

Command hook_subagent_stop_command() {
    return hidden_without_arguments("hook-subagent-stop", "Hidden: SubagentStop hook handler (reads stdin JSON)");
}

Command hook_check_command() {
    return hidden_without_arguments("hook-check", "Hidden: PreToolUse hook handler (reads stdin JSON)");
}

Command hook_idle_command() {
    return hidden_without_arguments("hook-idle", "Hidden: Notification|idle_prompt hook handler (reads stdin JSON)");
}

Command hook_prompt_command() {
    return hidden_without_arguments("hook-prompt", "Hidden: UserPromptSubmit hook handler (reads stdin JSON)");
}

}  // namespace cli::grammar
