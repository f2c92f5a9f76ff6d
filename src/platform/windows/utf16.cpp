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

std::string to_wtf8(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t at = 0; at < utf16.size(); ++at) {
        char32_t code = utf16[at];
        if (code >= 0xD800 && code <= 0xDBFF && at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 &&
            utf16[at + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(utf16[at + 1]) - 0xDC00);
            ++at;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::wstring from_wtf8(std::string_view wtf8) {
    std::wstring out;
    out.reserve(wtf8.size());
    std::size_t at = 0;
    const auto continuation = [&](std::size_t index) {
        return index < wtf8.size() && (static_cast<unsigned char>(wtf8[index]) & 0xC0) == 0x80;
    };
    while (at < wtf8.size()) {
        const auto lead = static_cast<unsigned char>(wtf8[at]);
        int length = lead < 0x80                    ? 1
                     : lead >= 0xC2 && lead <= 0xDF ? 2
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                    : 0;
        for (int i = 1; i < length; ++i)
            if (!continuation(at + static_cast<std::size_t>(i))) length = 0;
        if (length == 0) {
            out.push_back(L'\xFFFD');
            ++at;
            continue;
        }
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(wtf8[at + i]) & 0x3F);
        at += static_cast<std::size_t>(length);
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));  // a surrogate written alone stays alone
        }
    }
    return out;
}

}  // namespace platform::windows
