// The hidden loops the tool starts as children of itself, and the maintenance
// subcommands. The loops' positional order is a contract between the copy that
// starts a loop and the copy that runs it, so it never changes; new words are
// only ever appended with a default, so older vectors keep parsing.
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

using argparse::ValueType;

// _spine-wrapper and _touch-wrapper share this shape.
Command spine_touch_loop(const char* name, const char* about) {
    Command command(name);
    command.arg(positional("spine_id").required()).arg(positional("touch_id").required()).about(about).hidden();
    return command;
}

}  // namespace

Command gsd_setup_command() {
    Command command("gsd-setup");
    command.about("Set up GSD workflow");
    return command;
}

Command reboot_command() {
    Command command("reboot");
    command.arg(positional("id")).about("Reboot an agent");
    return command;
}

Command new_alarm_command() {
    Command command("new-alarm");
    command.arg(positional("self_id").required())
        .arg(positional("time_spec").required())
        .arg(option("message_file")
                 .type(ValueType::path)
                 .help("Optional path to a file whose contents are used as the alarm body. Takes precedence over "
                       "stdin when set. Positional message args still win over both (MSYS-safe transports, D-14)"))
        .arg(positional("message").word_list())
        .about("Schedule a one-shot timed reminder. The Self listener owns firing (relocated under $VESK in Phase "
               "18.7)");
    return command;
}

Command version_remind_command() {
    Command command("version-remind");
    command
        .arg(positional("old").required().help(
            "The previous version to roll the sentinel back to (e.g. `1.10.9`). MUST match the `old` value from "
            "the <zel-version-changelog> block Claude received — the subcommand has no way to infer it "
            "otherwise"))
        .about("DEPRECATED (hotfix-260517-6om): 'Remind me later' AUQ option removed in v1.10.12 due to "
               "infinite-loop risk (sentinel rollback → next Stop fires immediately → loop). Subcommand retained "
               "for any in-flight invocations from older block payloads; do NOT advertise. Future cleanup: full "
               "removal in a later milestone")
        .hidden();
    return command;
}

Command psyche_wrapper_command() {
    Command command("_psyche-wrapper");
    command.arg(positional("self_id").required())
        .arg(positional("period").required().type(ValueType::u64))
        .arg(positional("gen").required().type(ValueType::u32))
        .arg(positional("session_name").required())
        // Added after the first four; the default keeps the older four-word vector valid.
        .arg(positional("pulse_psyche")
                 .default_value("0")
                 .help("260523-648: pulse-psyche gate passed as positional `\"1\"`/`\"0\"`. Parsed via "
                       "`arg == \"1\"` inside the dispatch arm. Trailing slot per argv ordering `[wrapper, id, "
                       "period, gen, session_name, pulse_psyche]`"))
        .about("Hidden: Psyche wrapper loop (spawned by live start)")
        .hidden();
    return command;
}

Command spine_wrapper_command() {
    return spine_touch_loop("_spine-wrapper", "Hidden: Spine wrapper loop (spawned by boot-spine)");
}

Command touch_wrapper_command() {
    return spine_touch_loop("_touch-wrapper", "Hidden: Touch health-check loop (spawned by Spine wrapper)");
}

Command doctor_command() {
    Command command("doctor");
    command.arg(flag("fix").help("Auto-fix issues (clean stale perches, registry entries)"))
        .about("Run diagnostic checks on vesk/zel health");
    return command;
}

Command echo_commune_command() {
    Command command("_echo-commune");
    command
        .arg(flag("force").help(
            "Phase 29 D12: bypass cadence + sentinel gates (wrapper-side check). PRESERVES the `VESK_ECHO_COMMUNE` "
            "recursion guard and the freshness invariant (no `--resume`) unconditionally. Defaults to false so the "
            "existing Stop-hook and cadence callers stay backward compatible"))
        .arg(flag("forward_to_self")
                 .help("Phase 29 D8: when true, the subprocess dual-dispatches the `<EVENT type=\"echo_commune\" "
                       "...>` envelope to Self's inbox in addition to the existing Psyche-bundle delivery. Defaults "
                       "to false so cadence + Stop-hook fires stay Psyche-only"))
        .arg(positional("session_uuid").required())
        .arg(positional("self_id").required())
        .arg(positional("psyche_id").required())
        .about("Hidden: Echo commune handler (spawned by wrapper sentinel or Phase 29 trigger paths)")
        .hidden();
    return command;
}

}  // namespace cli::grammar
