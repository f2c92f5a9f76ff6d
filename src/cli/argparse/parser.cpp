#include "cli/argparse/parser.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/argparse/help.hpp"
#include "cli/argparse/value.hpp"

namespace cli::argparse {

namespace {

// A word the parser reads as an option rather than as a value: "-x", "--x" and
// "--" itself. A lone "-" is an ordinary word (conventionally standard input).
bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Matches the words of one command level, from just after the command's name,
// and descends into a chosen subcommand.
class LevelMatcher {
public:
    // Members are initialised in the order they are declared, so path_ must stay ahead of
    // command_, and command_ ahead of positionals_, as each is read to build the next. The path
    // may not be empty.
    LevelMatcher(const std::vector<std::string>& words, CommandPath path)
        : words_(words), path_(std::move(path)), command_(*path_.back()), positionals_(command_.positionals()) {
        for (const Arg& arg : command_.args()) matches_.declare(arg.id(), arg.type());
    }

    // Good for one call per matcher, since the matches are moved out on success.
    std::variant<ArgMatches, ParseError> run(std::size_t first) {
        // Tested before anything else, so a bare command of this sort shows its help instead of a
        // list of missing arguments. Nested levels get the same test, with `first` one past the
        // subcommand's name.
        if (first >= words_.size() && command_.is_arg_required_else_help())
            return ParseError{ErrorKind::display_help_on_missing_argument_or_subcommand, render_help(path_)};

        for (std::size_t i = first; i < words_.size(); ++i) {
            const std::string& word = words_[i];
            std::optional<ParseError> error;
            // The open list is tested first: once it has begun, words such as "--" and "--help"
            // are values, and the tests below would take them as syntax.
            if (word_list_) {
                error = store(*word_list_, word);
            } else if (!options_ended_ && word == "--") {
                // Dropped once: a second "--" falls through to the positional branch, and so does
                // a subcommand's name, because this switches subcommand matching off as well.
                options_ended_ = true;
            } else if (!options_ended_ && word.size() > 2 && word.starts_with("--")) {
                error = long_option(i);
            } else if (!options_ended_ && looks_like_option(word)) {
                error = short_options(i);
            } else if (reads_as_subcommand(word)) {
                // The rest of the line belongs to the subcommand, so options of this level must
                // come before its name.
                return subcommand(i);
            } else {
                error = positional(word);
            }
            if (error) return std::move(*error);
        }
        if (std::optional<ParseError> error = finish()) return std::move(*error);
        if (command_.is_subcommand_required()) return missing_subcommand();
        return std::move(matches_);
    }

private:
    ParseError error(ErrorKind kind, std::string_view text) const { return make_error(path_, kind, text); }

    // A command with subcommands reads its first free word as one; only when it
    // also has positionals can a word that names none be a positional instead.
    bool reads_as_subcommand(const std::string& word) const {
        // A filled positional or a "--" rules subcommands out. Without positionals, a mistyped
        // name still returns true, so it is reported as an unrecognized subcommand and not as an
        // unexpected argument.
        if (options_ended_ || next_positional_ != 0 || command_.subcommands().empty()) return false;
        return positionals_.empty() || word == "help" || command_.find_subcommand(word) != nullptr;
    }

    std::optional<ParseError> long_option(std::size_t& i) {
        const std::string_view body = std::string_view(words_[i]).substr(2);
        // Splits at the first '=': "--message=a=b" gives the name "message" and the value "a=b".
        // "--message=" gives a joined empty value, which is not the same as none and keeps the
        // next word from being taken.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> joined;
        if (equals != std::string_view::npos) joined = body.substr(equals + 1);

        // Declared arguments are looked up before the built-in names, so a command's own "help" or
        // "version" takes precedence.
        const Arg* arg = command_.find_long(name);
        if (!arg) {
            if (name == "help") return builtin_flag(ErrorKind::display_help, "--help", joined);
            if (name == "version" && command_.version())
                return builtin_flag(ErrorKind::display_version, "--version", joined);
            return error(ErrorKind::unexpected_argument, "unexpected argument '" + words_[i] + "' found");
        }
        return option(*arg, joined, i);
    }

    // "-m bye", "-mbye", "-m=bye"; letters of flags may be bundled ("-ab").
    // A flag letter followed by "=" has a value joined to it, as "--help=x"
    // has: "-h=x" is refused like that, not taken for the flag.
    std::optional<ParseError> short_options(std::size_t& i) {
        const std::string_view word = words_[i];
        for (std::size_t k = 1; k < word.size(); ++k) {
            const char letter = word[k];
            std::optional<std::string_view> joined_to_flag;
            if (k + 1 < word.size() && word[k + 1] == '=') joined_to_flag = word.substr(k + 2);
            const Arg* arg = command_.find_short(letter);
            if (!arg) {
                if (letter == 'h') return builtin_flag(ErrorKind::display_help, "-h", joined_to_flag);
                if (letter == 'V' && command_.version())
                    return builtin_flag(ErrorKind::display_version, "-V", joined_to_flag);
                return error(ErrorKind::unexpected_argument,
                             "unexpected argument '-" + std::string(1, letter) + "' found");
            }
            if (!arg->takes_value()) {
                if (std::optional<ParseError> failed = option(*arg, joined_to_flag, i)) return failed;
                continue;
            }
            std::optional<std::string_view> joined;
            if (k + 1 < word.size()) {
                joined = word.substr(k + 1);
                if (joined->front() == '=') joined = joined->substr(1);
            }
            return option(*arg, joined, i);
        }
        return std::nullopt;
    }

    // Returned as soon as the flag is met, so help appears without this level's checks for
    // conflicts or required arguments, and the words after it are not read.
    std::optional<ParseError> builtin_flag(ErrorKind kind, std::string_view spelling,
                                           std::optional<std::string_view> joined) const {
        if (joined)
            return error(ErrorKind::too_many_values, "unexpected value '" + std::string(*joined) + "' for '" +
                                                         std::string(spelling) + "' found; no more were expected");
        if (kind == ErrorKind::display_version) return ParseError{kind, render_version(command_)};
        return ParseError{kind, render_help(path_)};
    }

    // An option or flag: its value comes joined to it, or as the next word
    // unless that word is itself an option.
    std::optional<ParseError> option(const Arg& arg, std::optional<std::string_view> joined, std::size_t& i) {
        // Checked before the value is looked for, so a repeat is reported as such even when it
        // lacks a value.
        if (given(arg))
            return error(ErrorKind::argument_conflict,
                         "the argument '" + arg_display(arg) + "' cannot be used multiple times");
        if (!arg.takes_value()) {
            if (joined)
                return error(ErrorKind::too_many_values, "unexpected value '" + std::string(*joined) + "' for '" +
                                                             arg_display(arg) + "' found; no more were expected");
            mark_given(arg);
            matches_.add_value(arg.id(), true);
            return std::nullopt;
        }
        std::string_view value;
        // A joined value skips the hyphen test, which is what lets "--timeout=-5" through to the
        // parser of its type.
        if (joined) {
            value = *joined;
        } else if (i + 1 < words_.size() && !looks_like_option(words_[i + 1])) {
            // Advancing the caller's index consumes the value; otherwise the loop in run() would
            // read it again as a word of its own. A lone "-" is accepted here.
            value = words_[++i];
        } else if (i + 1 < words_.size() && words_[i + 1] != "--") {
            // "--timeout -5": say how to pass a hyphen word, so the refusal is not a puzzle.
            return error(ErrorKind::invalid_value, "a value is required for '" + arg_display(arg) +
                                                       "' but none was supplied\n\n  tip: to pass '" + words_[i + 1] +
                                                       "' as a value, use '" + option_spelling(arg) + "=" +
                                                       words_[i + 1] + "'");
        } else {
            return value_required(arg);
        }
        return store(arg, value);
    }

    // Fills the declared positionals in order. With two single-word ones, a third word finds
    // next_positional_ at 2 and is refused.
    std::optional<ParseError> positional(const std::string& word) {
        if (next_positional_ >= positionals_.size())
            return error(ErrorKind::unexpected_argument, "unexpected argument '" + word + "' found");
        const Arg& arg = *positionals_[next_positional_];
        if (arg.kind() == ArgKind::word_list)
            word_list_ = &arg;  // from here on every word is the list's, hyphen words included
        else
            ++next_positional_;
        return store(arg, word);
    }

    std::optional<ParseError> store(const Arg& arg, std::string_view word) {
        // A path may not be empty, and "--message-file=" must not quietly take the next word instead.
        if (word.empty() && arg.type() == ValueType::path) return value_required(arg);
        // Nothing is recorded until the word has parsed. The words of a list come through here one
        // by one, each appending a value, while the argument is marked once.
        auto parsed = parse_value(arg.type(), word);
        if (auto* refusal = std::get_if<ValueRefusal>(&parsed))
            return error(refusal->kind, "invalid value '" + std::string(word) + "' for '" + arg_display(arg) +
                                            "': " + refusal->reason);
        mark_given(arg);
        matches_.add_value(arg.id(), std::get<Value>(std::move(parsed)));
        return std::nullopt;
    }

    // Needs a long or a short name to be present; option() is the caller, and its argument was
    // found by one of them.
    static std::string option_spelling(const Arg& arg) {
        return arg.long_name() ? "--" + *arg.long_name() : std::string("-") + *arg.short_name();
    }

    ParseError value_required(const Arg& arg) const {
        return error(ErrorKind::invalid_value,
                     "a value is required for '" + arg_display(arg) + "' but none was supplied");
    }

    std::variant<ArgMatches, ParseError> subcommand(std::size_t i) {
        const std::string& word = words_[i];
        if (const Command* sub = command_.find_subcommand(word)) {
            // Conflicts, missing arguments and defaults of this level are settled before the child
            // runs, so a failure here wins even over a "--help" meant for the child.
            if (std::optional<ParseError> failed = finish()) return std::move(*failed);
            // The child gets a copy of the path with itself appended, so its errors and help are
            // built from the whole chain of commands.
            CommandPath sub_path = path_;
            sub_path.push_back(sub);
            auto sub_matches = LevelMatcher(words_, std::move(sub_path)).run(i + 1);
            if (auto* failed = std::get_if<ParseError>(&sub_matches)) return std::move(*failed);
            matches_.set_subcommand(sub->name(), std::get<ArgMatches>(std::move(sub_matches)));
            return std::move(matches_);
        }
        // Reached when no declared subcommand has that name, and without finish(), so help is
        // given even if this level lacks required arguments.
        if (word == "help") return help_subcommand(i + 1);
        return error(ErrorKind::invalid_subcommand, "unrecognized subcommand '" + word + "'");
    }

    // "help", "help live", "help live start": the help of the named command.
    ParseError help_subcommand(std::size_t first) const {
        // The target deepens by one command per word, and a bad word is reported against the
        // deepest one reached: for "help live nope" the error is built for "live".
        CommandPath target = path_;
        for (std::size_t i = first; i < words_.size(); ++i) {
            const Command* sub = target.back()->find_subcommand(words_[i]);
            if (!sub)
                return make_error(target, ErrorKind::invalid_subcommand, "unrecognized subcommand '" + words_[i] + "'");
            target.push_back(sub);
        }
        return ParseError{ErrorKind::display_help, render_help(target)};
    }

    ParseError missing_subcommand() const {
        std::string names;
        for (const Command& sub : command_.subcommands()) {
            if (sub.is_hidden()) continue;
            if (!names.empty()) names += ", ";
            names += sub.name();
        }
        return error(ErrorKind::missing_subcommand,
                     "'" + command_display_name(path_) +
                         "' requires a subcommand but one was not provided\n  [subcommands: " + names + "]");
    }

    // The checks that need every word of this level: conflicts, missing
    // required arguments, then defaults for what was not given.
    std::optional<ParseError> finish() {
        // Pairs are tried in command-line order: with a, b and c given and b in conflict with c,
        // the message names b first. Defaults are not in this list, so they cannot conflict.
        for (const Arg* first : given_order_)
            for (const Arg* second : given_order_)
                if (first != second && in_conflict(*first, *second))
                    return error(ErrorKind::argument_conflict, "the argument '" + arg_display(*first) +
                                                                   "' cannot be used with '" + arg_display(*second) +
                                                                   "'");

        // All missing arguments are gathered into one message, where the other checks stop at the
        // first failure.
        std::string missing;
        for (const Arg& arg : command_.args())
            if (arg.kind() == ArgKind::required_value && !given(arg)) missing += "\n  " + arg_display(arg);
        if (!missing.empty())
            return error(ErrorKind::missing_required_argument,
                         "the following required arguments were not provided:" + missing);

        // Must run once per level, since a second pass would append the defaults again. They are
        // added without mark_given, as nobody typed them. An absent flag becomes false, so a
        // reader finds a value either way.
        for (const Arg& arg : command_.args()) {
            if (given(arg)) continue;
            if (arg.kind() == ArgKind::flag) {
                matches_.add_value(arg.id(), false);
            } else if (arg.kind() == ArgKind::value_with_default && arg.default_value()) {
                auto parsed = parse_value(arg.type(), *arg.default_value());
                if (auto* refusal = std::get_if<ValueRefusal>(&parsed))
                    return error(refusal->kind, "invalid default '" + *arg.default_value() + "' for '" +
                                                    arg_display(arg) + "': " + refusal->reason);
                matches_.add_value(arg.id(), std::get<Value>(std::move(parsed)));
            }
        }
        return std::nullopt;
    }

    // A conflict declared by either of the two arguments is enough.
    static bool in_conflict(const Arg& a, const Arg& b) {
        const auto names = [](const Arg& declaring, const Arg& other) {
            const auto& ids = declaring.conflicts_with();
            return std::find(ids.begin(), ids.end(), other.id()) != ids.end();
        };
        return names(a, b) || names(b, a);
    }

    // Compares addresses, so the Arg objects must stay in place while a matcher runs.
    bool given(const Arg& arg) const {
        return std::find(given_order_.begin(), given_order_.end(), &arg) != given_order_.end();
    }
    void mark_given(const Arg& arg) {
        if (!given(arg)) given_order_.push_back(&arg);
    }

    // Borrowed, as are the views taken from its strings; the vector must outlive the matcher.
    const std::vector<std::string>& words_;
    CommandPath path_;
    const Command& command_;
    std::vector<const Arg*> positionals_;
    ArgMatches matches_;
    std::vector<const Arg*> given_order_;  // in command-line order, for conflict reports
    // Stays 0 until a single-word positional is read, which reads_as_subcommand() relies on.
    std::size_t next_positional_ = 0;
    const Arg* word_list_ = nullptr;
    bool options_ended_ = false;
};

}  // namespace

// An empty vector acts like a bare program name, since run() compares the start index with the
// size before reading a word.
std::variant<ArgMatches, ParseError> match_words(const Command& root, const std::vector<std::string>& words) {
    return LevelMatcher(words, CommandPath{&root}).run(1);
}

}  // namespace cli::argparse
