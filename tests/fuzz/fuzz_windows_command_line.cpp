// The command line CreateProcessW gets on Windows: the program and arguments
// joined and quoted, split back by a reference reading of CommandLineToArgvW's
// rules (which the C runtime follows for what the quoting writes), must give
// the very words. The quoting is portable code, so it is fuzzed here too.
//
// Input: words separated by NUL, the program first; each byte is one
// character.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/windows/command_line.hpp"

namespace {

std::string narrow(std::wstring_view text) {
    std::string bytes;
    for (const wchar_t c : text) bytes += static_cast<char>(c);
    return bytes;
}

// CommandLineToArgvW: the program name runs to the next quote when it starts
// with one, else to the first blank, with no escapes. In the arguments, blanks
// outside quotes separate; a quote toggles quoting; backslashes are literal
// unless a quote follows them, where each pair gives one and an odd one out
// makes the quote literal. A doubled quote inside quotes reads differently
// across runtime versions, so the quoting must never write one. (Each check
// narrows the line only when it fails: narrowing it at every character made
// the run quadratic.)
std::vector<std::wstring> reference_split(std::wstring_view line) {
    std::vector<std::wstring> words;
    std::size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        const std::size_t close = line.find(L'"', 1);
        if (close == std::wstring_view::npos) fuzz::broken("the program name's quote is closed", narrow(line));
        words.emplace_back(line.substr(1, close - 1));
        i = close + 1;
        if (i != line.size() && line[i] != L' ') fuzz::broken("a blank follows the program name", narrow(line));
    } else {
        const std::size_t end = std::min(line.find_first_of(L" \t"), line.size());
        words.emplace_back(line.substr(0, end));
        i = end;
    }
    for (;;) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i == line.size()) return words;
        std::wstring word;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            if (line[i] == L'\\') {
                std::size_t run = 0;
                while (i < line.size() && line[i] == L'\\') ++run, ++i;
                if (i < line.size() && line[i] == L'"') {
                    word.append(run / 2, L'\\');
                    if (run % 2 == 1) word += line[i++];
                } else {
                    word.append(run, L'\\');
                }
            } else if (line[i] == L'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == L'"')
                    fuzz::broken("no doubled quote inside quotes", narrow(line));
                quoted = !quoted;
                ++i;
            } else {
                word += line[i++];
            }
        }
        if (quoted) fuzz::broken("every quote is closed", narrow(line));
        words.push_back(std::move(word));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::wstring> words;
    for (const auto& word : fuzz::split_words(fuzz::bytes_of(data, size)))
        words.emplace_back(word.begin(), word.end());  // each byte one character, as Latin-1
    if (words.empty()) return 0;
    const std::wstring& program = words[0];
    const std::vector<std::wstring> arguments(words.begin() + 1, words.end());

    const auto line = platform::windows::command_line(program, arguments);
    if (program.find(L'"') != std::wstring::npos) {
        if (line) fuzz::broken("a program path holding a quote is refused", narrow(program));
        return 0;
    }
    if (!line) fuzz::broken("every other launch has a command line", narrow(program));
    if (reference_split(*line) != words)
        fuzz::broken("the command line splits back into the launch's words", narrow(*line));
    // The program's own splitting, which stands in for CommandLineToArgvW,
    // reads what the quoting wrote back as the reference does; and any line
    // at all, quoted by us or not, splits without failing.
    if (platform::windows::split_command_line(*line) != words)
        fuzz::broken("the program's own splitting reads the command line back", narrow(*line));
    std::wstring raw;
    for (const auto& word : words) raw += word + L' ';
    (void)platform::windows::split_command_line(raw);
    return 0;
}
