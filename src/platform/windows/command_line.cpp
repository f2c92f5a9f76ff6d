#include "platform/windows/command_line.hpp"

namespace platform::windows {

namespace {

bool needs_quotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

}  // namespace

// Backslashes are literal except in a run that ends at a quote, where each
// pair is one backslash and an odd one out escapes the quote. So inside the
// quotes a run before a quote (or before the closing quote) is doubled.
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!line.empty()) line += L' ';
    if (!needs_quotes(argument)) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::optional<std::wstring> command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    if (program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos) return std::nullopt;
    std::wstring line = L"\"";
    line += program;
    line += L'"';
    for (const auto& argument : arguments) {
        if (argument.find(L'\0') != std::wstring::npos) return std::nullopt;
        append_argument(line, argument);
    }
    return line;
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> words;
    if (line.empty()) return words;
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    std::size_t i = 0;
    if (line[0] == L'"') {
        const std::size_t close = line.find(L'"', 1);
        words.emplace_back(line.substr(1, close == std::wstring_view::npos ? line.npos : close - 1));
        i = close == std::wstring_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && !blank(line[i])) ++i;
        words.emplace_back(line.substr(0, i));
    }
    while (i < line.size() && blank(line[i])) ++i;
    // `quotes` counts the quotes of the word that toggled it: odd while
    // inside quotes. A quote right after one that closed quoting is literal.
    std::wstring word;
    bool in_word = false;
    std::size_t backslashes = 0;
    int quotes = 0;
    while (i < line.size()) {
        const wchar_t c = line[i];
        if (blank(c) && quotes % 2 == 0) {
            words.push_back(std::move(word));
            word.clear();
            in_word = false;
            quotes = 0;
            backslashes = 0;
            while (i < line.size() && blank(line[i])) ++i;
            continue;
        }
        in_word = true;
        if (c == L'\\') {
            word += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c != L'"') {
            word += c;
            backslashes = 0;
            ++i;
            continue;
        }
        // Half the backslashes before a quote stay; an odd one out makes it literal.
        word.resize(word.size() - (backslashes + 1) / 2);
        const bool literal = backslashes % 2 == 1;
        backslashes = 0;
        ++i;
        if (literal) {
            word += L'"';
            continue;
        }
        ++quotes;
        // Quotes that follow: every third of the run is a literal one.
        while (i < line.size() && line[i] == L'"') {
            if (++quotes == 3) {
                word += L'"';
                quotes = 0;
            }
            ++i;
        }
        if (quotes == 2) quotes = 0;
    }
    if (in_word || quotes != 0) words.push_back(std::move(word));
    return words;
}

}  // namespace platform::windows
