// The conversion's own checks, on parse results built by hand: with the real
// grammar the parser already rules these situations out, so only a grammar
// and record that disagree (or a caller with a foreign parse result) reach them.
#include <cstdint>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "cli/argparse/matches.hpp"
#include "cli/from_matches.hpp"
#include "cli/render.hpp"

namespace {

using cli::ErrorKind;
using cli::argparse::ArgMatches;
using cli::argparse::ValueType;

// Root matches whose chosen subcommand is `name` with `sub` as its matches.
ArgMatches root_choosing(std::string name, ArgMatches sub = {}) {
    // Only the subcommand is set on the root; both objects are moved in, so a caller's `sub` is
    // spent afterwards.
    ArgMatches root;
    root.set_subcommand(std::move(name), std::move(sub));
    return root;
}

template <typename T>
void expect_error(const std::variant<T, cli::ParseError>& outcome, ErrorKind kind, const std::string& message) {
    // get_if gives null when the conversion succeeded. The ASSERT then leaves this helper before
    // the pointer is read, but the calling test goes on with its next statement.
    const auto* error = std::get_if<cli::ParseError>(&outcome);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, kind);
    EXPECT_EQ(error->message, message);
}

// `live` is chosen with empty matches, so no nested subcommand is there to convert.
TEST(FromMatches, LiveWithoutNestedSubcommandIsMissingSubcommand) {
    ArgMatches root = root_choosing("live");
    expect_error(cli::commands_from_matches(root), ErrorKind::missing_subcommand,
                 "a subcommand is required but one was not provided");
}

// The two conversions treat the same unknown name differently: cli_from_matches succeeds with an
// empty command, commands_from_matches reports the name. Each gets its own root because a
// conversion can take the subcommand out of the matches it is given.
TEST(FromMatches, UnrecognisedNameIsNoCommandForCliButAnErrorForCommands) {
    ArgMatches for_cli = root_choosing("bogus");
    const auto cli = cli::cli_from_matches(for_cli);
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(cli));
    EXPECT_EQ(cli::rendered(std::get<cli::Cli>(cli).command), "None");

    ArgMatches for_commands = root_choosing("bogus");
    expect_error(cli::commands_from_matches(for_commands), ErrorKind::invalid_subcommand,
                 "the subcommand 'bogus' wasn't recognized");

    // A nested name is not a top-level one, even though the words look alike.
    ArgMatches nested = root_choosing("start");
    expect_error(cli::commands_from_matches(nested), ErrorKind::invalid_subcommand,
                 "the subcommand 'start' wasn't recognized");
}

// All five fields are declared, but gen and session_name get no value. Both are missing, and the
// error must name gen, which is declared first. The later pulse_psyche has a value, so it cannot
// be what is reported.
TEST(FromMatches, FirstMissingFieldInDeclarationOrderIsNamed) {
    ArgMatches wrapper;
    wrapper.declare("self_id", ValueType::text);
    wrapper.declare("period", ValueType::u64);
    wrapper.declare("gen", ValueType::u32);
    wrapper.declare("session_name", ValueType::text);
    wrapper.declare("pulse_psyche", ValueType::text);
    wrapper.add_value("self_id", std::string("tolvar"));
    wrapper.add_value("period", std::uint64_t{480});
    wrapper.add_value("pulse_psyche", std::string("0"));
    ArgMatches root = root_choosing("_psyche-wrapper", std::move(wrapper));
    expect_error(cli::commands_from_matches(root), ErrorKind::missing_required_argument,
                 "the following required argument was not provided: gen");

    // Flags carry the same check: the grammar records absent ones as false.
    ArgMatches doctor;
    // Declared but given no value, which the conversion must report rather than read as false.
    doctor.declare("fix", ValueType::flag);
    ArgMatches doctor_root = root_choosing("doctor", std::move(doctor));
    expect_error(cli::commands_from_matches(doctor_root), ErrorKind::missing_required_argument,
                 "the following required argument was not provided: fix");
}

// message_file and message are declared without values, so they come out as None and an empty
// list: absence is no error for an optional value or a word list, unlike the fields in the test
// above.
TEST(FromMatches, BuildingTakesTheValuesOut) {
    ArgMatches alarm;
    alarm.declare("self_id", ValueType::text);
    alarm.declare("time_spec", ValueType::text);
    alarm.declare("message_file", ValueType::path);
    alarm.declare("message", ValueType::text);
    alarm.add_value("self_id", std::string("a1"));
    alarm.add_value("time_spec", std::string("10m"));
    ArgMatches root = root_choosing("new-alarm", std::move(alarm));

    const auto built = cli::cli_from_matches(root);
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(built));
    EXPECT_EQ(cli::rendered(std::get<cli::Cli>(built).command),
              R"(Some(NewAlarm { self_id: "a1", time_spec: "10m", message_file: None, message: [] }))");
    // The conversion works on the caller's matches and empties them, so the same root cannot be
    // converted twice.
    EXPECT_FALSE(root.subcommand_name().has_value()) << "the chosen subcommand was detached";

    ArgMatches single;
    single.declare("id", ValueType::text);
    single.add_value("id", std::string("a1"));
    // The first removal yields the value and leaves a count of 0; the second yields nullopt. A
    // declared id without a value is thus an ordinary result, not a programming error.
    EXPECT_EQ(single.remove_one<std::string>("id"), "a1");
    EXPECT_EQ(single.value_count("id"), 0u);
    EXPECT_EQ(single.remove_one<std::string>("id"), std::nullopt);
}

TEST(FromMatchesDeathTest, WrongTypeOrUnknownIdStopsNamingTheId) {
    // In this style GoogleTest runs the test program afresh for each death check, which is more
    // dependable when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ArgMatches matches;
    matches.declare("period", ValueType::u64);
    EXPECT_DEATH(matches.remove_one<std::string>("period"),
                 "programming error: argument 'period' holds unsigned 64-bit");
    // The stored type must match exactly: a 64-bit argument is not narrowed to 32 bits on request.
    EXPECT_DEATH(matches.remove_one<std::uint32_t>("period"), "'period'");
    EXPECT_DEATH(matches.remove_many("period"), "'period'");
    // The id is misspelt on purpose. An undeclared id stops the program, whereas a declared one
    // without a value only gives nullopt.
    EXPECT_DEATH(matches.remove_one<bool>("perod"), "programming error: argument id 'perod' is not declared");
}

}  // namespace
