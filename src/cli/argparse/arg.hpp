#pragma once

// One declared argument of a command: how it is written on the command line,
// what kind of value it holds and what the help says about it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli::argparse {

// The type a value is parsed into. Numbers are strict unsigned decimals; a
// path is any non-empty word; a flag takes no value at all.
enum class ValueType { Text, U64, U32, Path, Flag };

// What the parser demands and supplies when the argument is absent.
enum class ArgKind {
    RequiredValue,     // exactly once; missing is an error
    ValueWithDefault,  // at most once; the default text is parsed when absent
    OptionalValue,     // at most once; absent leaves no value
    Flag,              // the option alone; recorded as false when absent
    WordList,          // a positional taking every later word once it starts
};

class Arg {
public:
    explicit Arg(std::string id) : id_(std::move(id)) {}

    Arg& long_name(std::string name) {
        long_name_ = std::move(name);
        return *this;
    }
    Arg& short_name(char letter) {
        short_name_ = letter;
        return *this;
    }
    Arg& value_name(std::string name) {
        value_name_ = std::move(name);
        return *this;
    }
    Arg& type(ValueType type) {
        type_ = type;
        return *this;
    }
    Arg& required() {
        kind_ = ArgKind::RequiredValue;
        return *this;
    }
    Arg& default_value(std::string text) {
        kind_ = ArgKind::ValueWithDefault;
        default_value_ = std::move(text);
        return *this;
    }
    Arg& flag() {
        kind_ = ArgKind::Flag;
        type_ = ValueType::Flag;
        return *this;
    }
    Arg& word_list() {
        kind_ = ArgKind::WordList;
        return *this;
    }
    Arg& help(std::string text) {
        help_ = std::move(text);
        return *this;
    }
    // Declaring the conflict on one side is enough: the parser checks both.
    Arg& conflicts_with(std::string other_id) {
        conflicts_with_.push_back(std::move(other_id));
        return *this;
    }

    const std::string& id() const { return id_; }
    const std::optional<std::string>& long_name() const { return long_name_; }
    std::optional<char> short_name() const { return short_name_; }
    const std::string& value_name() const { return value_name_; }
    ValueType type() const { return type_; }
    ArgKind kind() const { return kind_; }
    const std::optional<std::string>& default_value() const { return default_value_; }
    const std::string& help() const { return help_; }
    const std::vector<std::string>& conflicts_with() const { return conflicts_with_; }

    bool is_positional() const { return !long_name_ && !short_name_; }
    bool takes_value() const { return kind_ != ArgKind::Flag; }

private:
    std::string id_;
    std::optional<std::string> long_name_;
    std::optional<char> short_name_;
    std::string value_name_;
    ValueType type_ = ValueType::Text;
    ArgKind kind_ = ArgKind::OptionalValue;
    std::optional<std::string> default_value_;
    std::string help_;
    std::vector<std::string> conflicts_with_;
};

}  // namespace cli::argparse
