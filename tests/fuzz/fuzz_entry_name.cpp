// An entry name of the Windows directory layer on its way to the system: the
// bytes decoded strictly as WTF-8 and checked as the UTF-16 name the system
// gets. Whatever is accepted holds no separator, ':' or NUL, is no "." or
// "..", fits an entry's length, and is exactly what the bytes spell: encoded
// again it gives the same bytes, so no over-long form or other second
// spelling passes. Well-formed UTF-8 of such a name is always accepted.
// Portable code, so it is fuzzed here too.

#include <string>
#include <variant>

#include "fuzz_check.hpp"
#include "platform/windows/entry_name.hpp"
#include "platform/windows/wtf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytes_of(data, size);
    namespace windows = platform::windows;

    // The lenient form, for messages, decodes anything.
    (void)windows::from_wtf8(bytes);

    const auto strict = windows::from_wtf8_strict(bytes);
    if (strict)
        fuzz::require(windows::to_wtf8(*strict) == bytes, "what is decoded strictly encodes back the same", bytes);
    if (fuzz::is_valid_utf8(bytes)) fuzz::require(strict.has_value(), "well-formed UTF-8 decodes strictly", bytes);

    const auto checked = windows::entry_name(bytes);
    if (const auto* wide = std::get_if<std::wstring>(&checked)) {
        fuzz::require(strict.has_value() && *strict == *wide, "an accepted name is its strict decoding", bytes);
        fuzz::require(!wide->empty() && *wide != L"." && *wide != L"..", "an accepted name names an entry", bytes);
        for (const wchar_t c : *wide)
            fuzz::require(c != L'\\' && c != L'/' && c != L':' && c != L'\0',
                          "an accepted name holds no separator, stream or NUL", bytes);
        fuzz::require(wide->size() <= windows::kLongestName, "an accepted name fits an entry", bytes);
    } else if (strict && fuzz::is_valid_utf8(bytes) && !strict->empty() && strict->size() <= windows::kLongestName &&
               *strict != L"." && *strict != L".." &&
               bytes.find_first_of(std::string_view("\\/:\0", 4)) == bytes.npos) {
        fuzz::broken("a plain well-formed name is accepted", bytes);
    }
    return 0;
}
