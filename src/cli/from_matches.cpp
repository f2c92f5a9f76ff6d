#include "cli/from_matches.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/record_fields.hpp"

namespace cli {

namespace {

using argparse::ArgMatches;
using MaybeError = std::optional<ParseError>;

ParseError missing_required(std::string_view id) {
    return {ErrorKind::missing_required_argument,
            "the following required argument was not provided: " + std::string(id)};
}

// Every field that is neither optional nor a list must have a value; the
// grammar supplies defaults and records absent flags as false, so a missing
// one means grammar and record disagree.
template <typename T>
MaybeError take_required(T& field, std::string_view id, ArgMatches& matches) {
    std::optional<T> value = matches.remove_one<T>(id);
    if (!value) return missing_required(id);
    field = std::move(*value);
    return std::nullopt;
}

MaybeError take(std::string& field, std::string_view id, ArgMatches& matches) {
    return take_required(field, id, matches);
}
MaybeError take(std::uint64_t& field, std::string_view id, ArgMatches& matches) {
    return take_required(field, id, matches);
}
MaybeError take(std::uint32_t& field, std::string_view id, ArgMatches& matches) {
    return take_required(field, id, matches);
}
MaybeError take(bool& field, std::string_view id, ArgMatches& matches) { return take_required(field, id, matches); }

template <typename T>
MaybeError take(std::optional<T>& field, std::string_view id, ArgMatches& matches) {
    field = matches.remove_one<T>(id);
    return std::nullopt;
}

MaybeError take(std::vector<std::string>& field, std::string_view id, ArgMatches& matches) {
    field = matches.remove_many(id);
    return std::nullopt;
}

// The `command` field of `Live`: the nested subcommand of the same matches.
MaybeError take(LiveCommands& field, std::string_view, ArgMatches& matches) {
    auto nested = live_commands_from_matches(matches);
    if (auto* error = std::get_if<ParseError>(&nested)) return std::move(*error);
    field = std::get<LiveCommands>(std::move(nested));
    return std::nullopt;
}

// Fills every field of `Struct` in declaration order; the first failure ends it.
template <typename Struct, typename Variant>
std::variant<Variant, ParseError> build(ArgMatches& matches) {
    Struct value{};
    MaybeError error;
    fields::for_each_field(value, [&](std::string_view id, auto& field) {
        error = take(field, id, matches);
        return !error;
    });
    if (error) return std::move(*error);
    return Variant(std::in_place_type<Struct>, std::move(value));
}

// The first alternative, in declaration order, whose word equals `name`.
template <typename Variant, std::size_t... I>
std::variant<Variant, ParseError> build_named(std::string_view name, ArgMatches& matches, std::index_sequence<I...>) {
    std::optional<std::variant<Variant, ParseError>> result;
    const auto try_alternative = [&](auto index) {
        using Struct = std::variant_alternative_t<decltype(index)::value, Variant>;
        if (!result && fields::Of<Struct>::value.word == name) result = build<Struct, Variant>(matches);
    };
    (try_alternative(std::integral_constant<std::size_t, I>{}), ...);
    if (!result)
        return ParseError{ErrorKind::invalid_subcommand,
                          "the subcommand '" + std::string(name) + "' wasn't recognized"};
    return std::move(*result);
}

template <typename Variant>
std::variant<Variant, ParseError> subcommand_from_matches(ArgMatches& matches) {
    std::optional<ArgMatches::Subcommand> chosen = matches.remove_subcommand();
    if (!chosen) return ParseError{ErrorKind::missing_subcommand, "a subcommand is required but one was not provided"};
    return build_named<Variant>(chosen->name, chosen->matches,
                                std::make_index_sequence<std::variant_size_v<Variant>>{});
}

}  // namespace

bool is_command_name(std::string_view name) {
    // The record's variants carry the 31 words; the grammar tests hold them
    // equal to the grammar's own list.
    const auto& words = fields::words_of<Commands>();
    return std::find(words.begin(), words.end(), name) != words.end();
}

std::variant<Cli, ParseError> cli_from_matches(ArgMatches& matches) {
    const std::optional<std::string_view> name = matches.subcommand_name();
    if (!name || !is_command_name(*name)) return Cli{};
    auto command = commands_from_matches(matches);
    if (auto* error = std::get_if<ParseError>(&command)) return std::move(*error);
    return Cli{std::get<Commands>(std::move(command))};
}

std::variant<Commands, ParseError> commands_from_matches(ArgMatches& matches) {
    return subcommand_from_matches<Commands>(matches);
}

std::variant<LiveCommands, ParseError> live_commands_from_matches(ArgMatches& matches) {
    return subcommand_from_matches<LiveCommands>(matches);
}

}  // namespace cli
