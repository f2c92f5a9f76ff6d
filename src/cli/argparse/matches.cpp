/*
 * Holds the outcome of matching one command: typed values grouped under declared ids, plus at most
 * one subcommand with matches of its own. An id has to be declared before values are added to it.
 * Values are then moved out by the remove functions, which empties the entry but leaves it
 * declared. Using an undeclared id or the wrong type there goes to programming_error instead of
 * being returned as a parse failure.
 */
#include "cli/argparse/matches.hpp"

#include <string>

#include "cli/argparse/programming_error.hpp"

namespace cli::argparse {

std::string_view value_type_name(ValueType type) {
    switch (type) {
        case ValueType::text: return "text";
        case ValueType::u64: return "unsigned 64-bit";
        case ValueType::u32: return "unsigned 32-bit";
        case ValueType::path: return "path";
        case ValueType::flag: return "flag";
    }
    return "unknown";
}

ArgMatches::ArgMatches() = default;
ArgMatches::~ArgMatches() = default;
ArgMatches::ArgMatches(ArgMatches&&) noexcept = default;
ArgMatches& ArgMatches::operator=(ArgMatches&&) noexcept = default;

void ArgMatches::declare(std::string id, ValueType type) {
    // Lookups stop at the first entry with the id, so a second one could never be reached.
    if (find(id)) programming_error("argument id '" + id + "' is declared twice in one command");
    entries_.push_back(Entry{std::move(id), type, {}});
}

// A value at index 1 counts as u64, so adding it to an id declared u32 is reported as a type
// mismatch.
void ArgMatches::add_value(std::string_view id, Value value) {
    // The value's alternative index follows ValueType's order.
    entry(id, static_cast<ValueType>(value.index())).values.push_back(std::move(value));
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
    subcommand_ = std::make_unique<Subcommand>(Subcommand{std::move(name), std::move(matches)});
}

// Gives 0 both for an undeclared id and for a declared one without values, so it can be asked
// about any id.
std::size_t ArgMatches::value_count(std::string_view id) const {
    const Entry* found = find(id);
    return found ? found->values.size() : 0;
}

std::optional<std::string_view> ArgMatches::subcommand_name() const {
    if (!subcommand_) return std::nullopt;
    return std::string_view(subcommand_->name);
}

std::optional<ArgMatches::Subcommand> ArgMatches::remove_subcommand() {
    if (!subcommand_) return std::nullopt;
    // Taking the pointer leaves subcommand_ null, so a second call returns nothing.
    std::unique_ptr<Subcommand> taken = std::move(subcommand_);
    return std::move(*taken);
}

std::vector<std::string> ArgMatches::remove_many(std::string_view id) {
    Entry& found = entry(id, ValueType::text);
    std::vector<std::string> texts;
    texts.reserve(found.values.size());
    // The type check in entry guarantees that each value holds a string here.
    for (Value& value : found.values) texts.push_back(std::get<std::string>(std::move(value)));
    found.values.clear();
    return texts;
}

ArgMatches::Entry& ArgMatches::entry(std::string_view id, ValueType expected) {
    for (Entry& candidate : entries_) {
        if (candidate.id != id) continue;
        if (candidate.type != expected)
            programming_error("argument '" + std::string(id) + "' holds " +
                              std::string(value_type_name(candidate.type)) + " values but was used as " +
                              std::string(value_type_name(expected)));
        return candidate;
    }
    // Control must not come back from this call, as there is no entry to return a reference to.
    programming_error("argument id '" + std::string(id) + "' is not declared by this command");
}

const ArgMatches::Entry* ArgMatches::find(std::string_view id) const {
    for (const Entry& candidate : entries_)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

std::optional<Value> ArgMatches::remove_first(std::string_view id, ValueType expected) {
    Entry& found = entry(id, expected);
    if (found.values.empty()) return std::nullopt;
    Value first = std::move(found.values.front());
    // Erasing the front keeps the rest in order, so repeated calls yield values in the order they
    // were added, then nothing.
    found.values.erase(found.values.begin());
    return first;
}

}  // namespace cli::argparse
