#pragma once

// What a parse found for one command level: the typed values stored under
// each declared argument id, and at most one chosen subcommand with matches of
// its own. Readers take values out, so one set of matches serves one record.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/argparse/arg.hpp"

namespace cli::argparse {

// A stored value; its alternative index is its ValueType.
using Value = std::variant<std::string, std::uint64_t, std::uint32_t, std::filesystem::path, bool>;

// The C++ type each value type is stored as.
template <typename T>
constexpr ValueType value_type_of() {
    if constexpr (std::is_same_v<T, std::string>)
        return ValueType::text;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return ValueType::u64;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return ValueType::u32;
    else if constexpr (std::is_same_v<T, std::filesystem::path>)
        return ValueType::path;
    else if constexpr (std::is_same_v<T, bool>)
        return ValueType::flag;
    else
        static_assert(sizeof(T) == 0, "no value type is stored as this C++ type");
}

static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ValueType::text), Value>, std::string> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ValueType::u64), Value>, std::uint64_t> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ValueType::u32), Value>, std::uint32_t> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ValueType::path), Value>,
                   std::filesystem::path> &&
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(ValueType::flag), Value>, bool>);

std::string_view value_type_name(ValueType type);

class ArgMatches {
public:
    struct Subcommand;

    ArgMatches();
    ~ArgMatches();
    ArgMatches(ArgMatches&&) noexcept;
    ArgMatches& operator=(ArgMatches&&) noexcept;

    // Makes `id` known with the type its values have; a parse declares every
    // argument of the command, given or not.
    void declare(std::string id, ValueType type);
    // Appends a value; its type must be the declared one.
    void add_value(std::string_view id, Value value);
    void set_subcommand(std::string name, ArgMatches matches);

    // How many values `id` holds now (taking values removes them).
    std::size_t value_count(std::string_view id) const;

    std::optional<std::string_view> subcommand_name() const;
    // Detaches the chosen subcommand; none is left behind.
    std::optional<Subcommand> remove_subcommand();

    // Takes out the single value of `id`, empty when it holds none. An unknown
    // id or a type other than the declared one is a programming error.
    template <typename T>
    std::optional<T> remove_one(std::string_view id) {
        std::optional<Value> value = remove_first(id, value_type_of<T>());
        if (!value) return std::nullopt;
        return std::get<T>(std::move(*value));
    }

    // Takes out every text value of `id`, in command-line order.
    std::vector<std::string> remove_many(std::string_view id);

private:
    struct Entry {
        std::string id;
        ValueType type;
        std::vector<Value> values;
    };

    Entry& entry(std::string_view id, ValueType expected);
    const Entry* find(std::string_view id) const;
    std::optional<Value> remove_first(std::string_view id, ValueType expected);

    std::vector<Entry> entries_;  // few per command, so a linear search beats a map
    std::unique_ptr<Subcommand> subcommand_;
};

struct ArgMatches::Subcommand {
    std::string name;  // always the canonical name, never an alias
    ArgMatches matches;
};

}  // namespace cli::argparse
