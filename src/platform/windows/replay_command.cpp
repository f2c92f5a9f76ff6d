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

}  // namespace

std::string replay_command(const LaunchRequest& request) {
    std::string line;
    // Assigning $null removes a variable in PowerShell.
    for (const auto& name : replayed_removals(request)) line += variable(name) + "=$null; ";
    for (const auto& [name, value] : request.env_overrides)
        line += variable(name) + "=" + powershell_string(value) + "; ";
    line += "& " + powershell_string(path_to_utf8(request.program));
    for (const auto& argument : request.args) line += ' ' + powershell_string(argument);
    return line;
}

}  // namespace platform
