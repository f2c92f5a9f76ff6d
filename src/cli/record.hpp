/*
 * Two nested variants mirror the command tree: Cli may hold a Commands, and its Live alternative
 * holds a LiveCommands. A field's type follows from how the grammar declares the argument.
 * Required and defaulted values are plain, values that may be absent are optional, flags are bool
 * and word lists are vectors. parse_cli_from() returns the filled record, and its readers pick
 * their branch by the alternative held. A change to an argument's declaration therefore usually
 * needs a matching change of type here.
 */
#pragma once

// The parsed command record of `vesk`: which subcommand the argument vector
// chose and the value of every argument that subcommand declares. Plain data;
// each variant's field list is described once in record_fields.hpp, which
// drives both the conversion from parse matches and the rendering.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// The subcommands under `live`.
namespace live {

struct Start {
    std::string id;
    std::optional<std::uint64_t> period;
    bool pulse_psyche = false;
};

struct Stop {
    std::optional<std::string> id;
    bool all = false;
};

// After a parse, all and offline are not both true, because the grammar declares them as
// conflicting. Code that builds a List by hand has to keep that rule itself.
struct List {
    bool all = false;
    bool offline = false;
    bool here = false;
    bool verbose = false;
};

struct Commune {
    std::optional<std::string> self_id;
};

struct PulseWait {
    // The 0 is only a starting value; the grammar requires the argument, so a parse replaces it.
    std::uint64_t seconds = 0;
};

struct ListPsyches {};

struct PsycheDownload {
    std::optional<std::string> self_id;
};

struct ClearPsyche {
    std::optional<std::string> self_id;
};

struct SuppressDrift {
    std::string self_id;
    std::string project;
};

struct Revive {
    std::string id;
    std::optional<std::uint64_t> period;
    bool pulse_psyche = false;
};

struct BootSpine {
    std::string id;
};

// Carries a message field that the top-level commands::Signoff lacks, so the two types are not
// interchangeable.
struct Signoff {
    std::string id;
    std::optional<std::string> has_psyche;
    std::optional<std::string> message;
};

struct AmendSignoff {
    std::string self_id;
    // One element per word; empty when no words follow self_id.
    std::vector<std::string> message;
};

struct Fork {
    std::string src;
    std::string new_id;
    std::optional<std::uint64_t> period;
    bool pulse_psyche = false;
};

struct PickSpec {
    std::optional<std::string> resolve;
};

}  // namespace live

using LiveCommands =
    std::variant<live::Start, live::Stop, live::List, live::Commune, live::PulseWait, live::ListPsyches,
                 live::PsycheDownload, live::ClearPsyche, live::SuppressDrift, live::Revive, live::BootSpine,
                 live::Signoff, live::AmendSignoff, live::Fork, live::PickSpec>;

// The top-level subcommands.
namespace commands {

struct Setup {
    std::string id;
    // Holds "listen" after a parse that named no mode, but is an empty string in a Setup built by
    // hand.
    std::string mode;
};

struct Poll {
    std::string id;
    std::string mode;
    bool setup = false;
    bool live = false;
    bool psyche = false;
    // Milliseconds. A parse without --timeout stores the grammar's default of 500, not this 0.
    std::uint64_t timeout = 0;
    std::optional<std::string> session_id;
    // Seconds, unlike timeout.
    std::optional<std::uint64_t> pulse_interval;
    std::optional<std::string> parent;
    bool once = false;
};

struct Send {
    std::string target;
    std::optional<std::string> from;
    std::optional<std::string> reply_to;
    bool deferred = false;
};

struct Ring {
    std::string target;
    std::optional<std::string> from;
};

struct List {
    bool all = false;
    bool offline = false;
    bool here = false;
    bool verbose = false;
};

struct Whoami {};

struct Stop {
    std::optional<std::string> id;
    bool all = false;
};

struct CleanupSession {
    std::optional<std::string> session_id;
};

struct GsdSetup {};

struct Reboot {
    std::optional<std::string> id;
};

struct Signoff {
    std::string id;
    std::optional<std::string> has_psyche;
};

// Same fields as Signoff, but a distinct type, so the held alternative still tells which
// subcommand was typed.
struct Stash {
    std::string id;
    std::optional<std::string> has_psyche;
};

struct Reply {
    std::string sender;
    std::optional<std::string> my_id;
};

struct SessionResume {};

struct PluginSessionStart {};

struct SyncPullAsync {
    std::string agent;
    std::optional<std::string> project;
};

struct PsycheSyncSetup {
    bool disable = false;
};

struct Live {
    // Never absent: a default-constructed LiveCommands holds live::Start, its first alternative.
    LiveCommands command;
};

// The body has three sources in falling priority: the message words, then message_file, then
// standard input.
struct NewAlarm {
    std::string self_id;
    std::string time_spec;
    std::optional<std::filesystem::path> message_file;
    std::vector<std::string> message;
};

struct VersionRemind {
    std::string old;
};

struct HookSubagentStart {};

struct HookSubagentStop {};

struct ListWorking {
    std::optional<std::string> self_id;
};

struct PsycheWrapper {
    std::string self_id;
    // Plain here but optional in live::Start, so whoever starts the wrapper must pass a definite
    // number.
    std::uint64_t period = 0;
    std::uint32_t gen = 0;
    std::string session_name;
    // Text rather than the bool used elsewhere, because it travels as a positional word, "1" or
    // "0". The grammar fills in "0" when the word is missing.
    std::string pulse_psyche;
};

struct SpineWrapper {
    std::string spine_id;
    std::string touch_id;
};

struct TouchWrapper {
    std::string spine_id;
    std::string touch_id;
};

struct HookCheck {};

struct HookIdle {};

struct HookPrompt {};

struct Doctor {
    bool fix = false;
};

struct EchoCommune {
    bool force = false;
    bool forward_to_self = false;
    std::string session_uuid;
    std::string self_id;
    std::string psyche_id;
};

}  // namespace commands

using Commands =
    std::variant<commands::Setup, commands::Poll, commands::Send, commands::Ring, commands::List, commands::Whoami,
                 commands::Stop, commands::CleanupSession, commands::GsdSetup, commands::Reboot, commands::Signoff,
                 commands::Stash, commands::Reply, commands::SessionResume, commands::PluginSessionStart,
                 commands::SyncPullAsync, commands::PsycheSyncSetup, commands::Live, commands::NewAlarm,
                 commands::VersionRemind, commands::HookSubagentStart, commands::HookSubagentStop,
                 commands::ListWorking, commands::PsycheWrapper, commands::SpineWrapper, commands::TouchWrapper,
                 commands::HookCheck, commands::HookIdle, commands::HookPrompt, commands::Doctor,
                 commands::EchoCommune>;

// The root record: the chosen subcommand, empty when the words name none.
struct Cli {
    // The optional is what makes "no subcommand" expressible; a bare Commands would start out
    // holding commands::Setup, its first alternative.
    std::optional<Commands> command;
};

}  // namespace cli
