// The root command and the top-level registry: which subcommands exist and in
// what order, which is also the order of the help listing.
#include <algorithm>

#include "cli/grammar.hpp"
#include "cli/grammar/subcommands.hpp"
#include "cli/record_fields.hpp"

namespace cli {

argparse::Command cli_command() {
    argparse::Command root = add_commands(argparse::Command("vesk"));
    root.about("Rozirid vesk messaging for Claude Code").version("1.11.17").arg_required_else_help();
    return root;
}

argparse::Command add_commands(argparse::Command command) {
    using namespace grammar;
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

bool is_command_name(std::string_view name) {
    // The record's variants carry the same 31 words; the grammar tests hold the two lists equal.
    const auto& words = fields::words_of<Commands>();
    return std::find(words.begin(), words.end(), name) != words.end();
}

}  // namespace cli
