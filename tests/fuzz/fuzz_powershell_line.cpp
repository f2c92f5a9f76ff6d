// The replay line of a launch on Windows: PowerShell statements setting the
// environment overrides, then `& 'program' 'argument'...`. Split back by a
// reference reading of PowerShell's quoting, it must give the very overrides,
// program and arguments. The quoting is portable code, so it is fuzzed on
// Linux from its own file.
//
// The launch comes from the bytes as fuzz_launch.hpp reads them. PowerShell
// reads text, so every word is UTF-8.

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_launch.hpp"
#include "platform/replay_command.hpp"
#include "platform/system_text.hpp"

// The one platform call the Windows file makes: a path's text. Here, where
// paths are bytes already, that is the path itself.
std::string platform::path_to_utf8(const std::filesystem::path& path) { return path.native(); }

namespace {

using Overrides = std::vector<std::pair<std::string, std::string>>;

class Reader {
public:
    explicit Reader(std::string_view line) : line_(line) {}

    bool at_end() const { return at_ == line_.size(); }
    bool take(std::string_view expected) {
        if (!line_.substr(at_).starts_with(expected)) return false;
        at_ += expected.size();
        return true;
    }
    void expect(std::string_view expected) { fuzz::require(take(expected), "the line has PowerShell's form", line_); }

    // $env:NAME, or ${env:NAME} where a backtick makes the next character
    // part of the name.
    std::string variable() {
        std::string name;
        if (take("${env:")) {
            for (;;) {
                fuzz::require(!at_end(), "a braced variable is closed", line_);
                const char c = line_[at_++];
                if (c == '}') return name;
                if (c == '`') {
                    fuzz::require(!at_end(), "a backtick escapes a character", line_);
                    name += line_[at_++];
                } else {
                    fuzz::require(c != '{', "a brace in a name is escaped", line_);
                    name += c;
                }
            }
        }
        expect("$env:");
        while (!at_end() && is_name_character(line_[at_])) name += line_[at_++];
        return name;
    }

    // A single-quoted string: it opens and closes with any of the single
    // quotes (' and U+2018..U+201B); inside, two quotes in a row are the
    // second of them as a character.
    std::string single_quoted() {
        fuzz::require(quote_length() > 0, "a word is single-quoted", line_);
        at_ += quote_length();
        std::string text;
        for (;;) {
            fuzz::require(!at_end(), "every single quote is closed", line_);
            const std::size_t quote = quote_length();
            if (quote == 0) {
                text += line_[at_++];
                continue;
            }
            at_ += quote;
            const std::size_t second = quote_length();
            if (second == 0) return text;
            text += line_.substr(at_, second);
            at_ += second;
        }
    }

private:
    static bool is_name_character(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    std::size_t quote_length() const {
        if (at_end()) return 0;
        if (line_[at_] == '\'') return 1;
        const std::string_view rest = line_.substr(at_);
        for (const std::string_view quote : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"})
            if (rest.starts_with(quote)) return quote.size();
        return 0;
    }

    std::string_view line_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto launch = fuzz::launch_from(data, size);
    if (!launch) return -1;
    const platform::LaunchRequest& request = *launch;
    std::vector<std::string> expected = {request.program.native()};
    expected.insert(expected.end(), request.args.begin(), request.args.end());
    for (const auto& [name, value] : request.env_overrides)
        if (!fuzz::is_valid_utf8(name) || !fuzz::is_valid_utf8(value)) return -1;
    for (const auto& word : expected)
        if (!fuzz::is_valid_utf8(word)) return -1;

    const std::string line = platform::replay_command(request);
    Reader reader(line);
    Overrides overrides;
    for (std::size_t i = 0; i < request.env_overrides.size(); ++i) {
        std::string name = reader.variable();
        reader.expect("=");
        overrides.emplace_back(std::move(name), reader.single_quoted());
        reader.expect("; ");
    }
    reader.expect("& ");
    std::vector<std::string> command = {reader.single_quoted()};
    bool says_powershell_7 = false;
    while (!reader.at_end()) {
        // A comment ends the line; only PowerShell 7.3 and later pass every word exactly.
        says_powershell_7 = reader.take("  # needs PowerShell 7.3 or later");
        if (says_powershell_7) break;
        reader.expect(" ");
        command.push_back(reader.single_quoted());
    }
    // Windows PowerShell 5.1 drops an empty word, passes a double quote
    // unescaped, and lets a final backslash escape the quote it closes a
    // word with a blank in.
    bool changed_by_5_1 = false;
    for (const auto& word : request.args)
        changed_by_5_1 = changed_by_5_1 || word.empty() || word.find('"') != std::string::npos ||
                         (word.find_first_of(" \t") != std::string::npos && word.back() == '\\');

    fuzz::require(overrides == request.env_overrides, "the line sets the launch's variables", line);
    fuzz::require(command == expected, "the line runs the launch's program with its arguments", line);
    fuzz::require(says_powershell_7 == changed_by_5_1,
                  "the line says it needs PowerShell 7.3 exactly when Windows PowerShell 5.1 would change a word",
                  line);
    return 0;
}
