#include "platform/system_text.hpp"

#include <windows.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"

namespace platform {

using windows::to_utf16;
using windows::to_utf8;

// argv from main() is in the ANSI code page, which loses every character
// outside it; the wide command line holds the arguments as typed. Split here,
// not by CommandLineToArgvW, whose shell32 would keep logoff and shutdown
// from reaching this program (command_line.hpp).
std::vector<std::string> program_arguments(int argc, char** argv) {
    const auto wide = windows::split_command_line(GetCommandLineW());
    if (wide.empty()) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(wide.size());
    for (const auto& word : wide) arguments.push_back(to_utf8(word));
    return arguments;
}

// From the process environment itself rather than the C runtime's copy, so a
// variable set through SetEnvironmentVariableW is seen too.
std::optional<std::string> get_env(std::string_view name) {
    const std::wstring wide_name = to_utf16(name);
    // A name with '=' (after the first character) or NUL cannot be a variable;
    // the first character may be '=' as in the hidden "=C:" variables.
    if (wide_name.empty() || wide_name.find(L'\0') != std::wstring::npos ||
        wide_name.find(L'=', 1) != std::wstring::npos)
        return std::nullopt;

    std::wstring value(128, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // 0 is both "not set" and "set to the empty text".
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return to_utf8(value);
        }
        value.resize(length);  // too small: length counts the terminating NUL
    }
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_utf16(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

// Both copies: the process environment, which children inherit, and the C
// runtime's, which getenv reads.
void remove_env(std::string_view name) {
    const std::wstring wide_name = to_utf16(name);
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    _wputenv_s(wide_name.c_str(), L"");
}

namespace {

// What a console gave that did not fit the caller's buffer yet, as UTF-8.
std::string g_console_left;
bool g_console_ended = false;

// One read of the console: a line as typed (line input hands over whole
// lines), as UTF-8. False at the end of its input or when reading failed
// (`failed` says which).
bool read_console_line(HANDLE console, bool& failed) {
    wchar_t wide[4096];
    DWORD count = 0;
    if (!ReadConsoleW(console, wide, static_cast<DWORD>(std::size(wide)), &count, nullptr)) {
        failed = true;
        return false;
    }
    std::wstring_view line(wide, count);
    if (count == 0 || line.starts_with(L'\x1A')) return false;  // Ctrl+Z: the end of input
    g_console_left += to_utf8(line);
    return true;
}

}  // namespace

std::optional<std::size_t> read_standard_input(char* buffer, std::size_t capacity) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!input || !GetConsoleMode(input, &mode)) {
        const std::size_t count = std::fread(buffer, 1, capacity, stdin);
        if (count < capacity && std::ferror(stdin)) return std::nullopt;
        return count;
    }
    bool failed = false;
    while (g_console_left.size() < capacity && !g_console_ended)
        if (!read_console_line(input, failed)) g_console_ended = true;
    if (failed && g_console_left.empty()) return std::nullopt;
    const std::size_t count = std::min(capacity, g_console_left.size());
    std::memcpy(buffer, g_console_left.data(), count);
    g_console_left.erase(0, count);
    return count;
}

}  // namespace platform
