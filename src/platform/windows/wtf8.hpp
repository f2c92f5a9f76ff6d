#pragma once

// File names between the UTF-16 the system keeps and the UTF-8 the program
// works in. Portable code: no Win32 call.

#include <optional>
#include <string>
#include <string_view>

namespace platform::windows {

// The lossless pair for file names, which NTFS lets hold unpaired surrogates:
// WTF-8 writes such a surrogate in its own three-byte form, so every UTF-16
// name survives the round trip, and valid UTF-16 gives plain UTF-8.
std::string to_wtf8(std::wstring_view utf16);
// The lossy way back, for messages: each ill-formed sequence becomes U+FFFD.
std::wstring from_wtf8(std::string_view wtf8);
// The strict way back, for a name the system is to act on: nothing unless
// `wtf8` is well-formed WTF-8, which is what to_wtf8 writes. Refused are
// over-long forms (E0 81 9C would be '\\', E0 80 80 a NUL), values past
// U+10FFFF, stray continuation bytes, cut-off sequences, and a paired
// surrogate written as two three-byte forms, which would name the entry that
// its four-byte form names.
std::optional<std::wstring> from_wtf8_strict(std::string_view wtf8);

}  // namespace platform::windows
