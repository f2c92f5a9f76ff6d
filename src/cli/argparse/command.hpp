#pragma once

// One declared command: its name, texts, settings, arguments and subcommands,
// in the order they were added. Built once per parse and then only read.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/argparse/arg.hpp"

namespace cli::argparse {

class Command {
public:
    explicit Command(std::string name) : name_(std::move(name)) {}

    Command& about(std::string text) {
        about_ = std::move(text);
        return *this;
    }
    // Gives the command the built-in -V/--version flag; subcommands do not inherit it.
    Command& version(std::string text) {
        version_ = std::move(text);
        return *this;
    }
    // Left out of the help listing; parses like any other subcommand.
    Command& hidden() {
        hidden_ = true;
        return *this;
    }
    // Accepted in place of the name, reported under the name, never listed.
    Command& alias(std::string name) {
        aliases_.push_back(std::move(name));
        return *this;
    }
    // With no word at all after the command, its help is the outcome.
    Command& arg_required_else_help() {
        arg_required_else_help_ = true;
        return *this;
    }
    Command& subcommand_required() {
        subcommand_required_ = true;
        return *this;
    }
    Command& arg(Arg arg) {
        args_.push_back(std::move(arg));
        return *this;
    }
    Command& subcommand(Command command) {
        subcommands_.push_back(std::move(command));
        return *this;
    }

    const std::string& name() const { return name_; }
    const std::string& about() const { return about_; }
    const std::optional<std::string>& version() const { return version_; }
    bool is_hidden() const { return hidden_; }
    const std::vector<std::string>& aliases() const { return aliases_; }
    bool is_arg_required_else_help() const { return arg_required_else_help_; }
    bool is_subcommand_required() const { return subcommand_required_; }
    const std::vector<Arg>& args() const { return args_; }
    const std::vector<Command>& subcommands() const { return subcommands_; }

    const Arg* find_long(std::string_view name) const;
    const Arg* find_short(char letter) const;
    // By name or alias.
    const Command* find_subcommand(std::string_view name) const;
    // The positionals in declaration order, whatever options stand between them.
    std::vector<const Arg*> positionals() const;

private:
    std::string name_;
    std::string about_;
    std::optional<std::string> version_;
    bool hidden_ = false;
    std::vector<std::string> aliases_;
    bool arg_required_else_help_ = false;
    bool subcommand_required_ = false;
    std::vector<Arg> args_;
    std::vector<Command> subcommands_;
};

// A command together with the commands above it, root first: what usage lines
// and help need to name it ("vesk live start").
using CommandPath = std::vector<const Command*>;

}  // namespace cli::argparse
