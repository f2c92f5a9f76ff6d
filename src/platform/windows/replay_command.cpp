#include "platform/replay_command.hpp"

#include <string_view>

#include "platform/system_text.hpp"

namespace platform {

namespace {

// PowerShell's single-quoted string: every character stands for itself except
// a single quote, which is doubled (PowerShell counts the typographic single
// quotes as quotes too).
std::string powershell_string(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\'') out += '\'';
        // U+2018..U+201B in UTF-8: E2 80 98..9B
        if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && text[i + 2] >= '\x98' &&
            text[i + 2] <= '\x9B') {
            out += text.substr(i + 1, 2);
            out += text.substr(i, 3);
            i += 2;
        }
    }
    return out + "'";
}

// $env:NAME for a plain name, ${env:NAME} with ` escaping otherwise.
std::string variable(std::string_view name) {
    bool plain = !name.empty();
    for (const char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (plain) return "$env:" + std::string(name);
    std::string out = "${env:";
    for (const char c : name) {
        if (c == '`' || c == '}' || c == '{') out += '`';
        out += c;
    }
    return out + "}";
}

// Whether Windows PowerShell 5.1, which builds a native program's command
// line without escaping, would pass `argument` changed: it drops an empty
// word, passes a double quote unescaped, and wraps a word with a blank in
// quotes whose closing one a final backslash escapes. PowerShell 7.3 and
// later quote for CommandLineToArgvW and pass each exactly.
bool changed_by_windows_powershell(std::string_view argument) {
    return argument.empty() || argument.find('"') != std::string_view::npos ||
           (argument.find_first_of(" \t") != std::string_view::npos && argument.back() == '\\');
}

}  // namespace

std::string replay_command(const LaunchRequest& request) {
    std::string line;
    // Assigning $null removes a variable in PowerShell.
    for (const auto& name : replayed_removals(request)) line += variable(name) + "=$null; ";
    for (const auto& [name, value] : request.env_overrides)
        line += variable(name) + "=" + powershell_string(value) + "; ";
    line += "& " + powershell_string(path_to_utf8(request.program));
    bool needs_powershell_7 = false;
    for (const auto& argument : request.args) {
        line += ' ' + powershell_string(argument);
        needs_powershell_7 = needs_powershell_7 || changed_by_windows_powershell(argument);
    }
    if (needs_powershell_7)
        line += "  # needs PowerShell 7.3 or later: Windows PowerShell 5.1 passes an empty word, a double quote or a "
                "final backslash changed";
    return line;
}

}  // namespace platform
