#include "platform/windows/utf16.hpp"

#include <windows.h>

namespace platform::windows {

// Text at this boundary is arguments, variables, paths and messages, far below
// the 2 GiB the Win32 converters can count in an int.

std::wstring to_utf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int in_len = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_len, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_len, out.data(), needed);
    return out;
}

std::string to_utf8(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int in_len = static_cast<int>(utf16.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in_len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in_len, out.data(), needed, nullptr, nullptr);
    return out;
}

}  // namespace platform::windows
