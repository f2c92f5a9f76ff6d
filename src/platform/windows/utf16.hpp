#pragma once

// UTF-8 <-> UTF-16 at the Win32 boundary. The program keeps all text in UTF-8;
// the wide ("W") APIs take and give UTF-16. Invalid input (bad UTF-8, a lone
// surrogate) becomes U+FFFD rather than an error, so a conversion never fails.

#include <string>
#include <string_view>

namespace platform::windows {

std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

}  // namespace platform::windows
