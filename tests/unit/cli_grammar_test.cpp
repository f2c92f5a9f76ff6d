// The built grammar against its naming rules and against the record it fills:
// a typo in a declaration (a name, an id, a kind or a value type) fails here
// rather than as a wrong record or an abort at run time.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "cli/argparse/arg.hpp"
#include "cli/argparse/command.hpp"
#include "cli/from_matches.hpp"
#include "cli/grammar.hpp"
#include "cli/parse.hpp"
#include "cli/record_fields.hpp"

namespace {

using cli::argparse::Arg;
using cli::argparse::ArgKind;
using cli::argparse::Command;
using cli::argparse::ValueType;

// What a record field's C++ type demands of the argument stored under its name.
struct FieldShape {
    std::string name;
    std::set<ArgKind> kinds;
    ValueType type = ValueType::text;
    bool nested = false;  // the `command` field of Live: a subcommand, not an argument
};

struct VariantShape {
    std::string name;
    std::string word;
    std::vector<FieldShape> fields;
};

template <typename T>
FieldShape shape_of(std::string_view name) {
    using Kinds = std::set<ArgKind>;
    const Kinds plain = {ArgKind::required_value, ArgKind::value_with_default};
    FieldShape shape{std::string(name), {}, ValueType::text, false};
    // clang-format off: one field type per line
    if constexpr (std::is_same_v<T, std::string>) shape.kinds = plain;
    else if constexpr (std::is_same_v<T, std::uint64_t>) shape = {shape.name, plain, ValueType::u64, false};
    else if constexpr (std::is_same_v<T, std::uint32_t>) shape = {shape.name, plain, ValueType::u32, false};
    else if constexpr (std::is_same_v<T, bool>) shape = {shape.name, {ArgKind::flag}, ValueType::flag, false};
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) shape.kinds = {ArgKind::optional_value};
    else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) shape = {shape.name, {ArgKind::optional_value}, ValueType::u64, false};
    else if constexpr (std::is_same_v<T, std::optional<std::filesystem::path>>) shape = {shape.name, {ArgKind::optional_value}, ValueType::path, false};
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) shape.kinds = {ArgKind::word_list};
    else if constexpr (std::is_same_v<T, cli::LiveCommands>) shape.nested = true;
    else static_assert(sizeof(T) == 0, "a field type the grammar cannot fill");
    // clang-format on
    return shape;
}

template <typename Struct>
VariantShape variant_shape() {
    const auto& description = cli::fields::Of<Struct>::value;
    VariantShape shape{std::string(description.name), std::string(description.word), {}};
    Struct probe{};
    cli::fields::for_each_field(probe, [&](std::string_view name, auto& field) {
        shape.fields.push_back(shape_of<std::remove_cvref_t<decltype(field)>>(name));
        return true;
    });
    return shape;
}

template <typename... Alternatives>
std::vector<VariantShape> variant_shapes(std::variant<Alternatives...>*) {
    return {variant_shape<Alternatives>()...};
}

template <typename Variant>
std::vector<VariantShape> variant_shapes() {
    return variant_shapes(static_cast<Variant*>(nullptr));
}

std::string kebab_case(std::string_view camel) {
    std::string kebab;
    for (char c : camel) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            if (!kebab.empty()) kebab += '-';
            kebab += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            kebab += c;
        }
    }
    return kebab;
}

std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Checks one subcommand's declaration against its record variant.
void expect_matches_record(const Command& command, const VariantShape& variant) {
    SCOPED_TRACE("subcommand " + command.name());
    EXPECT_EQ(command.name(), variant.word);
    EXPECT_FALSE(command.about().empty());

    std::vector<std::string> field_names;
    for (const FieldShape& field : variant.fields)
        if (!field.nested) field_names.push_back(field.name);
    std::vector<std::string> arg_ids;
    for (const Arg& arg : command.args()) arg_ids.push_back(arg.id());
    ASSERT_EQ(arg_ids, field_names) << "arguments in declaration order against the record's fields";

    for (std::size_t i = 0; i < arg_ids.size(); ++i) {
        const Arg& arg = command.args()[i];
        const FieldShape& field = *std::find_if(variant.fields.begin(), variant.fields.end(),
                                                [&](const FieldShape& f) { return f.name == arg.id(); });
        SCOPED_TRACE("argument " + arg.id());
        EXPECT_TRUE(field.kinds.count(arg.kind())) << "kind " << static_cast<int>(arg.kind());
        EXPECT_EQ(arg.type(), field.type);
        EXPECT_EQ(arg.kind() == ArgKind::value_with_default, arg.default_value().has_value());
        EXPECT_EQ(arg.value_name(), upper_case(arg.id()));
        if (arg.long_name()) {
            std::string expected = arg.id();
            std::replace(expected.begin(), expected.end(), '_', '-');
            EXPECT_EQ(*arg.long_name(), expected);
            EXPECT_NE(*arg.long_name(), "help");
            EXPECT_NE(*arg.long_name(), "version");
        }
        EXPECT_NE(arg.short_name(), 'h');
        EXPECT_NE(arg.short_name(), 'V');
        // A word list or a flag as a positional would not be reachable as declared.
        if (arg.kind() == ArgKind::flag) {
            EXPECT_FALSE(arg.is_positional());
        }
        if (arg.kind() == ArgKind::word_list) {
            EXPECT_TRUE(arg.is_positional());
        }
    }
}

TEST(Grammar, SubcommandsFollowTheRecordAndTheNamingRules) {
    const Command root = cli::cli_command();
    EXPECT_EQ(root.name(), "vesk");
    EXPECT_EQ(root.version(), "1.11.17");
    EXPECT_TRUE(root.is_arg_required_else_help());
    EXPECT_FALSE(root.is_subcommand_required());
    EXPECT_TRUE(root.args().empty());

    const auto top = variant_shapes<cli::Commands>();
    ASSERT_EQ(top.size(), 31u);
    ASSERT_EQ(root.subcommands().size(), 31u);
    const std::set<std::string> underscored = {"PsycheWrapper", "SpineWrapper", "TouchWrapper", "EchoCommune"};
    for (std::size_t i = 0; i < top.size(); ++i) {
        const std::string expected_word = (underscored.contains(top[i].name) ? "_" : "") + kebab_case(top[i].name);
        EXPECT_EQ(top[i].word, expected_word) << "record word of " << top[i].name;
        expect_matches_record(root.subcommands()[i], top[i]);
    }
    const auto shown = std::count_if(root.subcommands().begin(), root.subcommands().end(),
                                     [](const Command& sub) { return !sub.is_hidden(); });
    EXPECT_EQ(shown, 18);

    const Command& live = *root.find_subcommand("live");
    EXPECT_TRUE(live.is_subcommand_required());
    EXPECT_TRUE(live.is_arg_required_else_help());
    EXPECT_FALSE(live.version().has_value());
    const auto nested = variant_shapes<cli::LiveCommands>();
    ASSERT_EQ(nested.size(), 15u);
    ASSERT_EQ(live.subcommands().size(), 15u);
    for (std::size_t i = 0; i < nested.size(); ++i) {
        EXPECT_EQ(nested[i].word, kebab_case(nested[i].name));
        expect_matches_record(live.subcommands()[i], nested[i]);
        EXPECT_FALSE(live.subcommands()[i].is_hidden());
        EXPECT_TRUE(live.subcommands()[i].aliases().empty());
    }
}

TEST(Grammar, OnlySendAndRingHaveAliasesAndOnlyLiveSignoffAShortLetter) {
    const Command root = cli::cli_command();
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const Command& sub : root.subcommands())
        for (const std::string& alias : sub.aliases()) aliases.emplace_back(sub.name(), alias);
    EXPECT_EQ(aliases, (std::vector<std::pair<std::string, std::string>>{{"send", "deliver"}, {"ring", "ask"}}));

    std::vector<std::string> with_short;
    const auto collect = [&](const Command& command, const std::string& path) {
        for (const Arg& arg : command.args())
            if (arg.short_name()) with_short.push_back(path + " " + arg.id() + " -" + *arg.short_name());
    };
    for (const Command& sub : root.subcommands()) collect(sub, sub.name());
    for (const Command& sub : root.find_subcommand("live")->subcommands()) collect(sub, "live " + sub.name());
    EXPECT_EQ(with_short, std::vector<std::string>{"live signoff message -m"});
}

TEST(Grammar, IsCommandNameKnowsExactlyTheTopLevelNames) {
    const Command root = cli::cli_command();
    for (const Command& sub : root.subcommands()) EXPECT_TRUE(cli::is_command_name(sub.name())) << sub.name();
    for (const char* name : {"deliver", "ask", "help", "start", "commune", "", "Setup", "live "})
        EXPECT_FALSE(cli::is_command_name(name)) << "'" << name << "'";
}

// The "Commands:" section of a help text: the first word of each line.
std::vector<std::string> listed_commands(const std::string& help) {
    std::vector<std::string> names;
    const std::size_t start = help.find("\nCommands:\n");
    if (start == std::string::npos) return names;
    std::size_t line = start + 11;
    while (line < help.size() && help.compare(line, 2, "  ") == 0) {
        const std::size_t name_end = help.find(' ', line + 2);
        names.push_back(help.substr(line + 2, name_end - line - 2));
        line = help.find('\n', line) + 1;
    }
    return names;
}

std::string help_of(std::vector<std::string> words) {
    words.insert(words.begin(), "vesk");
    const auto parsed = cli::parse_cli_from(words);
    const auto* outcome = std::get_if<cli::ParseError>(&parsed);
    return outcome && cli::is_display_request(*outcome) ? outcome->message : std::string();
}

TEST(Grammar, HelpListsShownSubcommandsInRegistryOrder) {
    // clang-format off: in the order the help lists them
    const std::vector<std::string> shown = {
        "setup", "poll", "send", "ring", "list", "whoami", "stop", "cleanup-session", "gsd-setup", "reboot",
        "session-resume", "plugin-session-start", "sync-pull-async", "psyche-sync-setup", "live", "new-alarm",
        "list-working", "doctor", "help"};  // the built-in help subcommand closes the list
    // clang-format on
    EXPECT_EQ(listed_commands(help_of({"--help"})), shown);

    const std::vector<std::string> live_shown = {
        "start",           "stop",         "list",           "commune", "pulse-wait", "list-psyches",
        "psyche-download", "clear-psyche", "suppress-drift", "revive",  "boot-spine", "signoff",
        "amend-signoff",   "fork",         "pick-spec",      "help"};
    EXPECT_EQ(listed_commands(help_of({"help", "live"})), live_shown);
}

TEST(Grammar, HelpShowsValueNamesHelpTextsAndDefaults) {
    const std::string help = help_of({"_psyche-wrapper", "--help"});
    EXPECT_NE(help.find("Usage: vesk _psyche-wrapper <SELF_ID> <PERIOD> <GEN> <SESSION_NAME> [PULSE_PSYCHE]\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("[PULSE_PSYCHE]  260523-648: pulse-psyche gate passed as positional `\"1\"`/`\"0\"`."),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("[default: 0]\n"), std::string::npos) << help;

    const std::string signoff = help_of({"live", "signoff", "-h"});
    EXPECT_NE(signoff.find("  -m, --message <MESSAGE>  Optional final commune message bundled with signoff\n"),
              std::string::npos)
        << signoff;
    EXPECT_EQ(signoff.find("--version"), std::string::npos) << "the version flag is the root's alone";
}

}  // namespace
