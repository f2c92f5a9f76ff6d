// `live` and its fifteen subcommands, and the deprecated top-level signoff and
// stash that point users to them.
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

using argparse::Arg;
using argparse::ValueType;

// Shared by revive and fork, whose --pulse-psyche points to the full explanation given under `live
// start`.
constexpr const char* kPulsePsycheSeeStart = "260523-648: see LiveCommands::Start";

// Shared by start, revive and fork. It is neither required nor given a default, which is why the
// record keeps period as an optional: an omitted period stays distinguishable from an explicit 0.
Arg period() {
    Arg arg = option("period");
    arg.type(ValueType::u64);
    return arg;
}

// The flag's id keeps its underscore, while users type the form option() derives from it:
// pulse_psyche becomes --pulse-psyche.
Command live_start() {
    Command command("start");
    command.arg(positional("id").required())
        .arg(period())
        .arg(flag("pulse_psyche")
                 .help("260523-648: when set, routine cadence wakes (PULSE_TRIGGER) invoke the Psyche LLM resume "
                       "turn. When unset (default), cadence wakes fire only the echo-commune gate"))
        .about("Start a live agent");
    return command;
}

// Neither the id nor --all is required and no conflict is declared between them, so the grammar
// itself does not enforce a choice; the code that acts on the record sees both fields.
Command live_stop() {
    Command command("stop");
    command.arg(positional("id")).arg(flag("all")).about("Stop a live agent or all live agents");
    return command;
}

// Only --offline declares a conflict, with --all. --here and --verbose declare none, so they
// combine with either of the two.
Command live_list() {
    Command command("list");
    command.arg(flag("all").help("Include offline live agents alongside online ones"))
        .arg(
            flag("offline").help("Show only offline live agents (mutually exclusive with --all)").conflicts_with("all"))
        .arg(flag("here").help("Filter live agents by current-cwd repo-name overlap (project_history)"))
        .arg(flag("verbose").help("Show full per-agent info.json dump and pending count. Default emits one terse "
                                  "`{TAG}:{id}` line per agent"))
        .about("List live agents. Default emits one terse line per agent (TAG:id). Pass --verbose for the full "
               "info.json dump and pending counts. Use --all to include offline, --offline for offline-only, --here "
               "to filter by current repo");
    return command;
}

// There is no message argument because the body comes from standard input; the id is optional, so
// the record may hold none.
Command live_commune() {
    Command command("commune");
    command.arg(positional("self_id")).about("Send a communal update (reads message body from stdin)");
    return command;
}

// The value is required because the record stores seconds as a plain integer, with no state for a
// missing one.
Command live_pulse_wait() {
    Command command("pulse-wait");
    command.arg(positional("seconds").required().type(ValueType::u64)).about("Wait for a pulse");
    return command;
}

Command live_list_psyches() {
    Command command("list-psyches");
    command.about("List psyche processes");
    return command;
}

Command live_psyche_download() {
    Command command("psyche-download");
    command.arg(positional("self_id")).about("Download psyche state");
    return command;
}

Command live_clear_psyche() {
    Command command("clear-psyche");
    command.arg(positional("self_id")).about("Clear psyche state");
    return command;
}

// Both words are required since the marker is kept per pair of agent and project. They are told
// apart by position alone: the first is self_id, the second project.
Command live_suppress_drift() {
    Command command("suppress-drift");
    command.arg(positional("self_id").required())
        .arg(positional("project").required())
        .about("Write a per-(self_id, project) drift suppression marker so future psyche-download invocations skip "
               "the same-project drift directive (D-09 \"Don't ask again\" option)");
    return command;
}

// Takes the same three arguments as live_start(), in the same order; only the flag's help text
// differs.
Command live_revive() {
    Command command("revive");
    command.arg(positional("id").required())
        .arg(period())
        .arg(flag("pulse_psyche").help(kPulsePsycheSeeStart))
        .about("Revive a live agent");
    return command;
}

Command live_boot_spine() {
    Command command("boot-spine");
    command.arg(positional("id").required()).about("Start the Spine supervisor");
    return command;
}

// Unlike the deprecated top-level form, this one accepts a message, as -m or --message. For
// example, `live signoff a1 yes -m bye` gives id "a1", has_psyche "yes" and message "bye".
Command live_signoff() {
    Command command("signoff");
    command.arg(positional("id").required())
        .arg(positional("has_psyche"))
        .arg(option("message").short_name('m').help("Optional final commune message bundled with signoff"))
        .about("Graceful signoff with INIT_SIGNOFF");
    return command;
}

// The word list takes the words left after self_id, so it has to stay the last positional. `live
// amend-signoff a1 see notes` gives self_id "a1" and the two message words "see" and "notes".
Command live_amend_signoff() {
    Command command("amend-signoff");
    command.arg(positional("self_id").required())
        .arg(positional("message").word_list())
        .about("Amend Psyche context after signoff with additional notes");
    return command;
}

// Order carries the meaning here: `live fork a b` reads the state of a and starts b. Swapping the
// two declarations would reverse the direction of the copy for existing callers.
Command live_fork() {
    Command command("fork");
    command
        .arg(positional("src").required().help(
            "Source agent ID — must have an existing context file in psyches/tracked/"))
        .arg(positional("new_id").required().help("New agent ID — must not already have an veskery perch"))
        .arg(period())
        .arg(flag("pulse_psyche").help(kPulsePsycheSeeStart))
        .about("Fork an existing live agent's psyche state to a new ID and start it. Copies {src}.md and "
               "{src}-memformat.xml from psyche_dir, then runs `live start <new_id>`. Both ids are validated "
               "against id_validate regex");
    return command;
}

// Leaving out --resolve is itself a choice, since it selects the picker specs instead of the
// resolve spec; the record therefore keeps it as an optional string.
Command live_pick_spec() {
    Command command("pick-spec");
    command
        .arg(option("resolve").help("Resolve a user-typed agent name against project + veskery state. When set, "
                                    "output kind is \"resolve\" instead of auto/pick/prompt-new"))
        .about("Build an AskUserQuestion-ready JSON spec for /zel:live no-arg picker. Without --resolve, emits an "
               "`auto`/`pick`/`prompt-new` spec based on project-local repo history. With --resolve <name>, emits a "
               "`resolve` spec describing cross-repo collision state for that name");
    return command;
}

// The deprecated top-level forms share one shape and have no --message.
Command deprecated_signoff(const char* name, const char* about) {
    Command command(name);
    // Declares the same two positionals as live_signoff(), in the same order, so a caller moving
    // to `live signoff` can keep its words unchanged.
    command.arg(positional("id").required()).arg(positional("has_psyche")).about(about).hidden();
    return command;
}

}  // namespace

// Shares its name with the subcommand built by live_signoff(). The two do not clash because this
// one is attached to the root and the other to `live`.
Command signoff_command() { return deprecated_signoff("signoff", "Deprecated: use `live signoff` instead"); }

// Differs from signoff_command() only in name and about text, but parses into a record type of its
// own.
Command stash_command() { return deprecated_signoff("stash", "Deprecated: use signoff instead"); }

// A subcommand is mandatory here because the record's Live holds a LiveCommands directly, with no
// empty state. The root does not demand one, and its record is optional to match.
Command live_command() {
    Command command = add_live_commands(Command("live"));
    command.subcommand_required().arg_required_else_help().about("Live agent subcommands");
    return command;
}

// Works on its own copy of `live` and returns it with the subcommands added. A subcommand added
// here also needs an alternative in LiveCommands to hold its parsed values.
Command add_live_commands(Command live) {
    live.subcommand(live_start())
        .subcommand(live_stop())
        .subcommand(live_list())
        .subcommand(live_commune())
        .subcommand(live_pulse_wait())
        .subcommand(live_list_psyches())
        .subcommand(live_psyche_download())
        .subcommand(live_clear_psyche())
        .subcommand(live_suppress_drift())
        .subcommand(live_revive())
        .subcommand(live_boot_spine())
        .subcommand(live_signoff())
        .subcommand(live_amend_signoff())
        .subcommand(live_fork())
        .subcommand(live_pick_spec());
    return live;
}

}  // namespace cli::grammar
