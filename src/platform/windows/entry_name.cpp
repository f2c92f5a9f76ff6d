// Entry names checked as the system reads them. Portable code (no Win32
// call), so it is fuzzed on Linux too (tests/fuzz).

#include "platform/windows/entry_name.hpp"

#include <utility>

#include "platform/windows/wtf8.hpp"

namespace platform::windows {

namespace {

// A bare name names one entry of the directory itself: no separator, no
// stream and no step up or in place.
bool is_plain_name(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(std::wstring_view(L"\\/:\0", 4)) == std::wstring_view::npos;
}

}  // namespace

FileError name_too_long() {
    return {FileError::Kind::other,
            "the name is longer than " + std::to_string(kLongestName) + " UTF-16 units, the most an entry may have"};
}

std::variant<std::wstring, FileError> entry_name(std::string_view name) {
    // Strictly: a lenient decoder reads an over-long form as the separator,
    // ':' or NUL that the bytes themselves do not hold.
    auto wide = from_wtf8_strict(name);
    if (!wide)
        return FileError{FileError::Kind::other,
                         "the name is not well-formed UTF-8 (an over-long form, a value past U+10FFFF or a broken "
                         "sequence), so it names no entry"};
    if (!is_plain_name(*wide))
        return FileError{FileError::Kind::other, "it is not a plain entry name (a separator, ':', '.' or '..')"};
    if (wide->size() > kLongestName) return name_too_long();
    return std::move(*wide);
}

}  // namespace platform::windows
