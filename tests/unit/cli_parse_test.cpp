// Argument vectors against the whole `vesk` grammar: each row gives the words
// after the program name and either the rendering of the parsed command or the
// kind of outcome (with a piece of its message) the parse must give instead.
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/parse.hpp"
#include "cli/render.hpp"

namespace {

using cli::ErrorKind;

struct Row {
    std::vector<std::string> words;  // after "vesk"
    std::string_view rendering;      // expected `command` rendering, when the parse succeeds
    std::optional<ErrorKind> kind;   // expected outcome kind, when it does not
    std::string_view message_has;    // a piece the outcome's message must contain
    std::source_location where;      // the row's line in the table, where its failure is reported
};

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream stream{std::string(text)};
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

using Where = std::source_location;

Row ok(std::string_view words, std::string_view rendering, Where where = Where::current()) {
    return {split(words), rendering, std::nullopt, {}, where};
}
Row refused(std::string_view words, ErrorKind kind, std::string_view message_has = {}, Where where = Where::current()) {
    return {split(words), {}, kind, message_has, where};
}
// For words that blanks cannot separate: empty ones, ones holding a blank.
using Words = std::vector<std::string>;

Row refused(Words words, ErrorKind kind, std::string_view message_has = {}, Where where = Where::current()) {
    return {std::move(words), {}, kind, message_has, where};
}
[[maybe_unused]] Row ok(Words words, std::string_view rendering, Where where = Where::current()) {
    return {std::move(words), rendering, std::nullopt, {}, where};
}

std::string joined(const std::vector<std::string>& words) {
    std::string text = "vesk";
    for (const std::string& word : words) text += " [" + word + "]";
    return text;
}

constexpr std::string_view kPollDefaults =
    R"(Some(Poll { id: "a1", mode: "listen", setup: false, live: false, psyche: false, timeout: 500, session_id: None, pulse_interval: None, parent: None, once: false }))";
constexpr std::string_view kPollTimeout900Once =
    R"(Some(Poll { id: "a1", mode: "listen", setup: false, live: false, psyche: false, timeout: 900, session_id: None, pulse_interval: None, parent: None, once: true }))";
constexpr std::string_view kLegacyWrapper =
    R"(Some(PsycheWrapper { self_id: "a1", period: 60, gen: 3, session_name: "s1", pulse_psyche: "0" }))";
constexpr std::string_view kEchoCommuneForce =
    R"(Some(EchoCommune { force: true, forward_to_self: false, session_uuid: "u1", self_id: "a1", psyche_id: "p1" }))";

const std::vector<Row>& rows() {
    // clang-format off: one row per line, however long
    static const std::vector<Row> table = {
        // The root: help when empty, help and version requests, unknown words.
        refused("", ErrorKind::display_help_on_missing_argument_or_subcommand, "Usage: vesk [COMMAND]"),
        refused("--help", ErrorKind::display_help, "Rozirid vesk messaging for Claude Code"),
        refused("-h", ErrorKind::display_help, "Usage: vesk [COMMAND]"),
        refused("help", ErrorKind::display_help, "Usage: vesk [COMMAND]"),
        refused("help live", ErrorKind::display_help, "Usage: vesk live <COMMAND>"),
        refused("help deliver", ErrorKind::display_help, "Usage: vesk send"),
        refused("live help start", ErrorKind::display_help, "Usage: vesk live start [OPTIONS] <ID>"),
        refused("help live nosuch", ErrorKind::invalid_subcommand, "unrecognized subcommand 'nosuch'"),
        refused("poll --help", ErrorKind::display_help, "TCP accept timeout in milliseconds (default: 500) [default: 500]"),
        refused("-V", ErrorKind::display_version, "vesk 1.11.17"),
        refused("--version", ErrorKind::display_version, "vesk 1.11.17"),
        refused("--help=x", ErrorKind::too_many_values, "'--help'"),
        refused("-h=x", ErrorKind::too_many_values, "unexpected value 'x' for '-h'"),
        refused("-h=", ErrorKind::too_many_values, "'-h'"),
        refused("--help=", ErrorKind::too_many_values, "'--help'"),
        refused("live -h=x", ErrorKind::too_many_values, "'-h'"),
        refused("poll a1 -h=x", ErrorKind::too_many_values, "'-h'"),
        refused("-V=x", ErrorKind::too_many_values, "unexpected value 'x' for '-V'"),
        refused("--version=x", ErrorKind::too_many_values, "'--version'"),
        refused("-hx", ErrorKind::display_help, "Usage: vesk [COMMAND]"),
        refused("setup a1 -V", ErrorKind::unexpected_argument, "'-V'"),
        refused("live --version", ErrorKind::unexpected_argument, "'--version'"),
        refused("start a1", ErrorKind::invalid_subcommand, "unrecognized subcommand 'start'"),
        refused("Setup a1", ErrorKind::invalid_subcommand, "'Setup'"),
        refused("--bogus", ErrorKind::unexpected_argument, "unexpected argument '--bogus' found"),
        ok("whoami", "Some(Whoami)"),
        refused("whoami x", ErrorKind::unexpected_argument, "unexpected argument 'x' found"),

        // Perch messaging.
        ok("setup a1", R"(Some(Setup { id: "a1", mode: "listen" }))"),
        ok("setup a1 talk", R"(Some(Setup { id: "a1", mode: "talk" }))"),
        refused("setup", ErrorKind::missing_required_argument, "<ID>"),
        refused("setup a1 talk extra", ErrorKind::unexpected_argument, "'extra'"),
        ok("poll a1", kPollDefaults),
        ok("poll a1 --timeout=900 --once", kPollTimeout900Once),
        ok("poll a1 --timeout 900 --once", kPollTimeout900Once),
        ok("poll --once a1 --timeout 900", kPollTimeout900Once),  // options stand anywhere among positionals
        ok("poll a1 --timeout 0", R"(Some(Poll { id: "a1", mode: "listen", setup: false, live: false, psyche: false, timeout: 0, session_id: None, pulse_interval: None, parent: None, once: false }))"),
        ok("poll a1 --timeout 010", R"(Some(Poll { id: "a1", mode: "listen", setup: false, live: false, psyche: false, timeout: 10, session_id: None, pulse_interval: None, parent: None, once: false }))"),
        ok("poll a1 talk --setup --live --psyche --session-id s1 --pulse-interval 18446744073709551615 --parent p1",
           R"(Some(Poll { id: "a1", mode: "talk", setup: true, live: true, psyche: true, timeout: 500, session_id: Some("s1"), pulse_interval: Some(18446744073709551615), parent: Some("p1"), once: false }))"),
        refused("poll a1 --pulse-interval 18446744073709551616", ErrorKind::invalid_value, "'--pulse-interval <PULSE_INTERVAL>'"),
        refused("poll a1 --timeout -5", ErrorKind::invalid_value, "use '--timeout=-5'"),
        refused("poll a1 --timeout=-5", ErrorKind::invalid_value, "invalid value '-5' for '--timeout <TIMEOUT>'"),
        refused("poll a1 --timeout 5s", ErrorKind::invalid_value, "invalid value '5s'"),
        refused("poll a1 --timeout=5s", ErrorKind::invalid_value, "invalid value '5s'"),
        refused("poll a1 --timeout +5", ErrorKind::invalid_value, "invalid value '+5'"),
        refused("poll a1 --timeout=+5", ErrorKind::invalid_value, "invalid value '+5'"),
        refused(Words{"poll", "a1", "--timeout", " 5"}, ErrorKind::invalid_value, "invalid value ' 5'"),
        refused("poll a1 --timeout=", ErrorKind::invalid_value, "'--timeout <TIMEOUT>'"),
        refused("poll a1 --timeout", ErrorKind::invalid_value, "a value is required for '--timeout <TIMEOUT>'"),
        refused("poll a1 --timeout 1 --timeout 2", ErrorKind::argument_conflict, "'--timeout <TIMEOUT>' cannot be used multiple times"),
        refused("poll a1 --once --once", ErrorKind::argument_conflict, "'--once' cannot be used multiple times"),
        refused("poll a1 --once=yes", ErrorKind::too_many_values, "unexpected value 'yes' for '--once'"),
        ok("send b2 a1 --reply-to=s1 --deferred", R"(Some(Send { target: "b2", from: Some("a1"), reply_to: Some("s1"), deferred: true }))"),
        ok("deliver b2", R"(Some(Send { target: "b2", from: None, reply_to: None, deferred: false }))"),
        ok("ask b2 a1", R"(Some(Ring { target: "b2", from: Some("a1") }))"),
        refused("ring b2 --deferred", ErrorKind::unexpected_argument, "'--deferred'"),
        refused("ring", ErrorKind::missing_required_argument, "<TARGET>"),
        ok("list --offline", "Some(List { all: false, offline: true, here: false, verbose: false })"),
        ok("list --all --here --verbose", "Some(List { all: true, offline: false, here: true, verbose: true })"),
        refused("list --offline --all", ErrorKind::argument_conflict, "the argument '--offline' cannot be used with '--all'"),
        refused("list --all --offline", ErrorKind::argument_conflict, "the argument '--all' cannot be used with '--offline'"),
        ok("stop", "Some(Stop { id: None, all: false })"),
        ok("stop --all", "Some(Stop { id: None, all: true })"),
        ok("stop x1 --all", R"(Some(Stop { id: Some("x1"), all: true }))"),
        refused("stop x1 x2", ErrorKind::unexpected_argument, "'x2'"),
        ok("reply s1", R"(Some(Reply { sender: "s1", my_id: None }))"),
        ok("list-working a1", R"(Some(ListWorking { self_id: Some("a1") }))"),
        // Text that is no UTF-8 is a value its type refuses, wherever it stands.
        refused(Words{"setup", "a\xff"}, ErrorKind::invalid_value, "for '<ID>': invalid UTF-8 was detected"),
        refused(Words{"send", "b2", "--reply-to", "\xc0\x80"}, ErrorKind::invalid_value, "for '--reply-to <REPLY_TO>'"),
        refused(Words{"send", "b2", "--reply-to=\xed\xa0\x80"}, ErrorKind::invalid_value, "for '--reply-to <REPLY_TO>'"),
        refused(Words{"live", "signoff", "a1", "-m\xfe"}, ErrorKind::invalid_value, "for '--message <MESSAGE>'"),
        refused(Words{"new-alarm", "a1", "10m", "take", "\xf8"}, ErrorKind::invalid_value, "for '[MESSAGE]...'"),

        // Live agents.
        refused("live", ErrorKind::display_help_on_missing_argument_or_subcommand, "Live agent subcommands"),
        refused("live --help", ErrorKind::display_help, "Usage: vesk live <COMMAND>"),
        refused("live --", ErrorKind::missing_subcommand, "'vesk live' requires a subcommand"),
        refused("live nosuch", ErrorKind::invalid_subcommand, "unrecognized subcommand 'nosuch'"),
        ok("live start a1", R"(Some(Live { command: Start { id: "a1", period: None, pulse_psyche: false } }))"),
        ok("live start a1 --period 30 --pulse-psyche", R"(Some(Live { command: Start { id: "a1", period: Some(30), pulse_psyche: true } }))"),
        refused("live start", ErrorKind::missing_required_argument, "<ID>"),
        ok("live stop --all", "Some(Live { command: Stop { id: None, all: true } })"),
        refused("live list --offline --all", ErrorKind::argument_conflict, "'--offline' cannot be used with '--all'"),
        ok("live pulse-wait 30", "Some(Live { command: PulseWait { seconds: 30 } })"),
        ok("live pulse-wait 0", "Some(Live { command: PulseWait { seconds: 0 } })"),
        refused("live pulse-wait abc", ErrorKind::invalid_value, "invalid value 'abc' for '<SECONDS>'"),
        refused("live list-psyches x", ErrorKind::unexpected_argument, "'x'"),
        ok("live amend-signoff a1 more notes --here", R"(Some(Live { command: AmendSignoff { self_id: "a1", message: ["more", "notes", "--here"] } }))"),
        ok("live amend-signoff a1 note -h -- x", R"(Some(Live { command: AmendSignoff { self_id: "a1", message: ["note", "-h", "--", "x"] } }))"),
        ok("live amend-signoff a1", R"(Some(Live { command: AmendSignoff { self_id: "a1", message: [] } }))"),
        refused("live amend-signoff a1 --here", ErrorKind::unexpected_argument, "'--here'"),
        ok("live signoff a1 yes -m bye", R"(Some(Live { command: Signoff { id: "a1", has_psyche: Some("yes"), message: Some("bye") } }))"),
        ok("live signoff a1 --message=bye", R"(Some(Live { command: Signoff { id: "a1", has_psyche: None, message: Some("bye") } }))"),
        ok("live signoff a1 -mbye", R"(Some(Live { command: Signoff { id: "a1", has_psyche: None, message: Some("bye") } }))"),
        refused("live signoff a1 yes extra", ErrorKind::unexpected_argument, "'extra'"),
        ok("signoff a1 yes", R"(Some(Signoff { id: "a1", has_psyche: Some("yes") }))"),
        ok("stash a1 yes", R"(Some(Stash { id: "a1", has_psyche: Some("yes") }))"),
        refused("signoff a1 -m bye", ErrorKind::unexpected_argument, "'-m'"),
        refused("live fork a1", ErrorKind::missing_required_argument, "<NEW_ID>"),
        ok("live fork a1 b2 --period 10", R"(Some(Live { command: Fork { src: "a1", new_id: "b2", period: Some(10), pulse_psyche: false } }))"),
        ok("live suppress-drift a1 p1", R"(Some(Live { command: SuppressDrift { self_id: "a1", project: "p1" } }))"),
        ok("live pick-spec --resolve n1", R"(Some(Live { command: PickSpec { resolve: Some("n1") } }))"),

        // Session, hook and sync handlers.
        ok("hook-check", "Some(HookCheck)"),
        ok("hook-subagent-stop", "Some(HookSubagentStop)"),
        refused("hook-check -", ErrorKind::unexpected_argument, "unexpected argument '-' found"),
        ok("cleanup-session", "Some(CleanupSession { session_id: None })"),
        ok("cleanup-session abc", R"(Some(CleanupSession { session_id: Some("abc") }))"),
        ok("sync-pull-async --agent a1", R"(Some(SyncPullAsync { agent: "a1", project: None }))"),
        ok("sync-pull-async --project p1 --agent a1", R"(Some(SyncPullAsync { agent: "a1", project: Some("p1") }))"),
        refused("sync-pull-async --project p1", ErrorKind::missing_required_argument, "--agent <AGENT>"),
        refused("sync-pull-async --agent", ErrorKind::invalid_value, "a value is required for '--agent <AGENT>'"),
        refused("sync-pull-async --agent a1 extra", ErrorKind::unexpected_argument, "'extra'"),
        ok("psyche-sync-setup", "Some(PsycheSyncSetup { disable: false })"),
        ok("psyche-sync-setup --disable", "Some(PsycheSyncSetup { disable: true })"),

        // Background loops and maintenance.
        ok("_psyche-wrapper a1 60 3 s1", kLegacyWrapper),
        ok("_psyche-wrapper a1 60 3 s1 yes", R"(Some(PsycheWrapper { self_id: "a1", period: 60, gen: 3, session_name: "s1", pulse_psyche: "yes" }))"),
        ok("_psyche-wrapper a1 18446744073709551615 4294967295 s1 1", R"(Some(PsycheWrapper { self_id: "a1", period: 18446744073709551615, gen: 4294967295, session_name: "s1", pulse_psyche: "1" }))"),
        refused("_psyche-wrapper a1 60 4294967296 s1", ErrorKind::invalid_value, "invalid value '4294967296' for '<GEN>'"),
        refused("_psyche-wrapper a1 18446744073709551616 3 s1", ErrorKind::invalid_value, "'<PERIOD>'"),
        refused("_psyche-wrapper a1 -1 3 s1", ErrorKind::unexpected_argument, "'-1'"),
        refused("_psyche-wrapper a1 60 3", ErrorKind::missing_required_argument, "<SESSION_NAME>"),
        refused("_psyche-wrapper a1 60 3 s1 1 x", ErrorKind::unexpected_argument, "'x'"),
        ok("_spine-wrapper s1 t1", R"(Some(SpineWrapper { spine_id: "s1", touch_id: "t1" }))"),
        refused("_touch-wrapper s1", ErrorKind::missing_required_argument, "<TOUCH_ID>"),
        ok("_echo-commune --force u1 a1 p1", kEchoCommuneForce),
        ok("_echo-commune u1 a1 p1 --force", kEchoCommuneForce),
        ok("_echo-commune u1 --forward-to-self a1 p1", R"(Some(EchoCommune { force: false, forward_to_self: true, session_uuid: "u1", self_id: "a1", psyche_id: "p1" }))"),
        refused("_echo-commune u1 a1", ErrorKind::missing_required_argument, "<PSYCHE_ID>"),
        ok("new-alarm a1 10m take the bins out", R"(Some(NewAlarm { self_id: "a1", time_spec: "10m", message_file: None, message: ["take", "the", "bins", "out"] }))"),
        ok("new-alarm a1 10m --message-file n.txt", R"(Some(NewAlarm { self_id: "a1", time_spec: "10m", message_file: Some("n.txt"), message: [] }))"),
        ok("new-alarm a1 10m note --message-file n.txt", R"(Some(NewAlarm { self_id: "a1", time_spec: "10m", message_file: None, message: ["note", "--message-file", "n.txt"] }))"),
        ok("new-alarm a1 10m -- --urgent", R"(Some(NewAlarm { self_id: "a1", time_spec: "10m", message_file: None, message: ["--urgent"] }))"),
        refused("new-alarm a1 10m --message-file=", ErrorKind::invalid_value, "'--message-file <MESSAGE_FILE>'"),
        refused("new-alarm a1 10m --message-file= n.txt", ErrorKind::invalid_value, "'--message-file <MESSAGE_FILE>'"),
        refused(Words{"new-alarm", "a1", "10m", "--message-file", ""}, ErrorKind::invalid_value, "'--message-file <MESSAGE_FILE>'"),
#ifdef _WIN32
        // A Windows path is UTF-16: bytes that are no UTF-8 have no such form.
        refused(Words{"new-alarm", "a1", "10m", "--message-file", "n\xff.txt"}, ErrorKind::invalid_value, "for '--message-file <MESSAGE_FILE>'"),
        refused(Words{"new-alarm", "a1", "10m", "--message-file=\xed\xa0\x80"}, ErrorKind::invalid_value, "'--message-file <MESSAGE_FILE>'"),
#else
        // A POSIX path is bytes: any non-empty word names one.
        ok(Words{"new-alarm", "a1", "10m", "--message-file", "n\xff.txt"}, "Some(NewAlarm { self_id: \"a1\", time_spec: \"10m\", message_file: Some(\"n\\xff.txt\"), message: [] })"),
#endif
        refused("new-alarm a1", ErrorKind::missing_required_argument, "<TIME_SPEC>"),
        ok("doctor", "Some(Doctor { fix: false })"),
        ok("doctor --fix", "Some(Doctor { fix: true })"),
        ok("reboot", "Some(Reboot { id: None })"),
        ok("gsd-setup", "Some(GsdSetup)"),
        ok("version-remind 1.10.9", R"(Some(VersionRemind { old: "1.10.9" }))"),
        refused("version-remind", ErrorKind::missing_required_argument, "<OLD>"),
    };
    // clang-format on
    return table;
}

// Each row's failure is reported at the row's own line of the table.
TEST(ParseCliFrom, ArgumentVectorTable) {
    for (const Row& row : rows()) {
        std::vector<std::string> words = {"vesk"};
        words.insert(words.end(), row.words.begin(), row.words.end());
        const auto parsed = cli::parse_cli_from(words);
        const char* file = row.where.file_name();
        const int line = static_cast<int>(row.where.line());
        const std::string shown = joined(row.words);

        const auto* error = std::get_if<cli::ParseError>(&parsed);
        if (!row.kind) {
            if (error) {
                ADD_FAILURE_AT(file, line) << shown << " was refused (" << cli::error_kind_name(error->kind) << "):\n"
                                           << error->message;
                continue;
            }
            const std::string rendering = cli::rendered(std::get<cli::Cli>(parsed).command);
            if (rendering != row.rendering)
                ADD_FAILURE_AT(file, line)
                    << shown << "\n  parsed as " << rendering << "\n  expected  " << row.rendering;
            continue;
        }
        if (!error) {
            ADD_FAILURE_AT(file, line) << shown << " parsed as " << cli::rendered(std::get<cli::Cli>(parsed).command)
                                       << ", expected " << cli::error_kind_name(*row.kind);
            continue;
        }
        if (error->kind != *row.kind)
            ADD_FAILURE_AT(file, line) << shown << " gave " << cli::error_kind_name(error->kind) << ", expected "
                                       << cli::error_kind_name(*row.kind) << ":\n"
                                       << error->message;
        if (error->message.find(row.message_has) == std::string::npos)
            ADD_FAILURE_AT(file, line) << shown << ": the message lacks \"" << row.message_has << "\":\n"
                                       << error->message;
        if (!cli::is_display_request(*error) &&
            error->kind != ErrorKind::display_help_on_missing_argument_or_subcommand) {
            const bool laid_out = error->message.starts_with("error: ") &&
                                  error->message.find("\nUsage: vesk") != std::string::npos &&
                                  error->message.ends_with("For more information, try '--help'.\n");
            if (!laid_out)
                ADD_FAILURE_AT(file, line) << shown << ": not laid out as an error report (\"error: \", the usage "
                                           << "line, the hint to try '--help'):\n"
                                           << error->message;
        }
    }
}

}  // namespace
