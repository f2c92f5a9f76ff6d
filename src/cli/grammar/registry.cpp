// The root command and the top-level registry: which subcommands exist and in
// what order, which is also the order of the help listing.
//
// Every about and help text here is the tool's published text, byte for byte:
// users and scripts read them as they stand. Do not reword, re-wrap or correct
// them. help/ beside this file holds every text as printed, and cli_test's
// PublishedTexts fails on any change to one (its header says how to write the
// files anew when a change is meant).

#include "cli/grammar.hpp"
#include "cli/grammar/subcommands.hpp"

namespace cli {

argparse::Command cli_command() {
    argparse::Command root = grammar::add_commands(argparse::Command("vesk"));
    root.about("Rozirid vesk messaging for Claude Code").version("1.11.17").arg_required_else_help();
    return root;
}

}  // namespace cli

namespace cli::grammar {

Command add_commands(Command command) {
    command.subcommand(setup_command())
        .subcommand(poll_command())
        .subcommand(send_command())
        .subcommand(ring_command())
        .subcommand(list_command())
        .subcommand(whoami_command())
        .subcommand(stop_command())
        .subcommand(cleanup_session_command())
        .subcommand(gsd_setup_command())
        .subcommand(reboot_command())
        .subcommand(signoff_command())
        .subcommand(stash_command())
        .subcommand(reply_command())
        .subcommand(session_resume_command())
        .subcommand(plugin_session_start_command())
        .subcommand(sync_pull_async_command())
        .subcommand(psyche_sync_setup_command())
        .subcommand(live_command())
        .subcommand(new_alarm_command())
        .subcommand(version_remind_command())
        .subcommand(hook_subagent_start_command())
        .subcommand(hook_subagent_stop_command())
        .subcommand(list_working_command())
        .subcommand(psyche_wrapper_command())
        .subcommand(spine_wrapper_command())
        .subcommand(touch_wrapper_command())
        .subcommand(hook_check_command())
        .subcommand(hook_idle_command())
        .subcommand(hook_prompt_command())
        .subcommand(doctor_command())
        .subcommand(echo_commune_command());
    return command;
}

}  // namespace cli::grammar
