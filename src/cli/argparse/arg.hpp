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
enum class ValueType { text, u64, u32, path, flag };

// What the parser demands and supplies when the argument is absent.
enum class ArgKind {
    required_value,      // exactly once; missing is an error
    value_with_default,  // at most once; the default text is parsed when absent
    optional_value,      // at most once; absent leaves no value
    flag,                // the option alone; recorded as false when absent
    word_list,           // a positional taking every later word once it starts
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
        kind_ = ArgKind::required_value;
        return *this;
    }
    Arg& default_value(std::string text) {
        kind_ = ArgKind::value_with_default;
        default_value_ = std::move(text);
        return *this;
    }
    Arg& flag() {
        kind_ = ArgKind::flag;
        type_ = ValueType::flag;
        return *this;
    }
    Arg& word_list() {
        kind_ = ArgKind::word_list;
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
    bool takes_value() const { return kind_ != ArgKind::flag; }

private:
    std::string id_;
    std::optional<std::string> long_name_;
    std::optional<char> short_name_;
    std::string value_name_;
    ValueType type_ = ValueType::text;
    ArgKind kind_ = ArgKind::optional_value;
    std::optional<std::string> default_value_;
    std::string help_;
    std::vector<std::string> conflicts_with_;
};

}  // namespace cli::argparse
