#pragma once

// One function per subcommand, each returning it complete: name, arguments in
// declaration order, about text, hidden mark and alias; and the two registries
// that put them in order. Only the grammar's own files use these.

#include "cli/argparse/command.hpp"

namespace cli::grammar {

using argparse::Command;

// `command` with the 31 top-level subcommands appended in registry order.
Command add_commands(Command command);

// `live` with its 15 subcommands appended in registry order.
Command add_live_commands(Command live);

// Perch messaging
Command setup_command();
Command poll_command();
Command send_command();
Command ring_command();
Command list_command();
Command whoami_command();
Command stop_command();
Command reply_command();
Command list_working_command();

// Live agents, and the deprecated top-level signoff and stash
Command signoff_command();
Command stash_command();
Command live_command();

// Session, hook and sync handlers
Command cleanup_session_command();
Command session_resume_command();
Command plugin_session_start_command();
Command sync_pull_async_command();
Command psyche_sync_setup_command();
Command hook_subagent_start_command();
Command hook_subagent_stop_command();
Command hook_check_command();
Command hook_idle_command();
Command hook_prompt_command();

// Background loops and maintenance
Command gsd_setup_command();
Command reboot_command();
Command new_alarm_command();
Command version_remind_command();
Command psyche_wrapper_command();
Command spine_wrapper_command();
Command touch_wrapper_command();
Command doctor_command();
Command echo_commune_command();

}  // namespace cli::grammar
