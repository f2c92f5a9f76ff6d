// Registering, polling, sending to, listing and stopping perches.
//
// Every about and help text here is the tool's published text, byte for byte:
// users and scripts read them as they stand. Do not reword, re-wrap or correct
// them. help/ beside this file holds every text as printed, and cli_test's
// PublishedTexts fails on any change to one (its header says how to write the
// files anew when a change is meant).

#include "cli/grammar/declare.hpp"
#include "cli/grammar/subcommands.hpp"

namespace cli::grammar {

using argparse::ValueType;

// The default makes mode always available, so the record can hold it as a plain string: `setup a1`
// yields id "a1" and mode "listen".
Command setup_command() {
    Command command("setup");
    command.arg(positional("id").required())
        .arg(positional("mode").default_value("listen"))
        .about("Register a perch (listener inbox)");
    return command;
}

// Defaults are written as text and read through the argument's type, so "500" ends up as the
// integer 500. `poll a1` therefore yields mode "listen" and timeout 500, with session_id,
// pulse_interval and parent empty. The two durations use different units: timeout is in
// milliseconds, pulse_interval in seconds. pulse_interval has no default, so leaving it out
// remains distinct from any number.
Command poll_command() {
    Command command("poll");
    command.arg(positional("id").required())
        .arg(positional("mode").default_value("listen"))
        .arg(flag("setup"))
        .arg(flag("live"))
        .arg(flag("psyche"))
        .arg(option("timeout")
                 .type(ValueType::u64)
                 .default_value("500")
                 .help("TCP accept timeout in milliseconds (default: 500)"))
        .arg(option("session_id").help("Use this session ID instead of generating one (accepts Claude Code UUID)"))
        .arg(option("pulse_interval")
                 .type(ValueType::u64)
                 .help("Pulse interval in seconds. Emit PULSE_TRIGGER and exit after this many seconds with no "
                       "message"))
        .arg(option("parent").help(
            "Phase 25.4 D-01/D-02: explicit parent id for nested perch-path composition. When set, perch-path "
            "writes (info.json, ready, status, inbox/) land under `veskery/<parent>/nested/<id>/`. When omitted, "
            "behavior is unchanged (flat). Passed by the Psyche wrapper at `src/live/wrapper/mod::poll_psyche`. "
            "See `.planning/phases/25.4-.../25.4-CONTEXT.md` (D-02, D-04)"))
        .arg(flag("once").help("Exit after delivering one event (legacy one-shot mode for Bash fallback callers). "
                               "Default behavior is stream mode (long-running, one <EVENT> line per delivery)"))
        .about("Poll for incoming messages");
    return command;
}

// The message text is not among the arguments, so a caller cannot pass it as an extra word.
// `deliver` is a second name for this same command rather than a separate entry, so both names
// share these arguments and one record type.
Command send_command() {
    Command command("send");
    command.arg(positional("target").required())
        .arg(positional("from"))
        .arg(option("reply_to").help("Reply to a sender"))
        .arg(flag("deferred").help("Deferred delivery: spool only, no TCP wake. Hooks deliver on natural cadence"))
        .about("Send a message to a target perch (fire-and-forget)")
        .alias("deliver");
    return command;
}

// Takes the same two positionals as send_command(), but neither --reply-to nor --deferred. The
// alias `ask` leads to the same record type as `ring`.
Command ring_command() {
    Command command("ring");
    command.arg(positional("target").required())
        .arg(positional("from"))
        .about("Send a message and wait for reply (alias: ask)")
        .alias("ask");
    return command;
}

// Declares the same four flags as `live list`, yet the help texts are written out separately and
// speak of perches. A change to one listing's flags does not carry over to the other.
Command list_command() {
    Command command("list");
    command.arg(flag("all").help("Include offline perches alongside online ones"))
        .arg(flag("offline").help("Show only offline perches (mutually exclusive with --all)").conflicts_with("all"))
        .arg(flag("here").help("Filter perches by current-cwd repo-name overlap (project_history)"))
        .arg(flag("verbose").help("Show full per-agent info.json dump and pending count. Default emits one terse "
                                  "`{TAG}:{id}` line per agent"))
        .about("List active perches. Default emits one terse line per agent (TAG:id). Pass --verbose for the full "
               "info.json dump and pending counts. Use --all to include offline, --offline for offline-only, --here "
               "to filter by current repo (matched via info.json.project_history overlap)");
    return command;
}

Command whoami_command() {
    Command command("whoami");
    command.about("Identify which active perch belongs to this session");
    return command;
}

// Both arguments may be omitted, and no conflict is declared between them, so the record can hold
// an id together with all set to true.
Command stop_command() {
    Command command("stop");
    command.arg(positional("id")).arg(flag("all")).about("Stop a perch or all perches");
    return command;
}

// Still registered, so existing calls keep parsing, but marked hidden. The sender that was a
// positional here is given through --reply-to in the replacement.
Command reply_command() {
    Command command("reply");
    command.arg(positional("sender").required())
        .arg(positional("my_id"))
        .about("Deprecated: use `send --reply-to` instead")
        .hidden();
    return command;
}

// self_id may be left out, in which case the record's field is empty rather than an empty string.
Command list_working_command() {
    Command command("list-working");
    command.arg(positional("self_id")).about("List active working perches");
    return command;
}

}  // namespace cli::grammar
