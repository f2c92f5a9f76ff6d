#pragma once

// The UTF-16 name that an entry name of the directory layer (WTF-8, see
// directory.hpp) gives the system, checked on that UTF-16 name: what the
// checks see is what the system acts on. Portable code: no Win32 call.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/directory.hpp"

namespace platform::windows {

// The most UTF-16 units one entry's name may have (NTFS, FAT, ReFS alike).
// NtCreateFile takes a name's length in 16 bits: a longer name is refused
// before it could wrap that count and name another entry.
inline constexpr std::size_t kLongestName = 255;

FileError name_too_long();

// The UTF-16 name of the one entry `name` names in its directory, or why it
// names none: it is not well-formed WTF-8, it is empty, "." or "..", it holds
// a separator ('\\', '/'), a stream's ':' or a NUL, or it is longer than
// kLongestName.
std::variant<std::wstring, FileError> entry_name(std::string_view name);

}  // namespace platform::windows
