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

}  // namespace platform::windows
