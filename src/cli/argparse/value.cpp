#include "cli/argparse/value.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>

#include "cli/argparse/utf8.hpp"

namespace cli::argparse {

namespace {

std::variant<Value, ValueRefusal> parse_unsigned(std::string_view word, std::uint64_t max, bool as_u32) {
    if (word.empty()) return ValueRefusal{ErrorKind::invalid_value, "cannot parse integer from empty string"};
    std::uint64_t number = 0;
    bool too_large = false;
    for (char c : word) {
        if (c < '0' || c > '9') return ValueRefusal{ErrorKind::invalid_value, "invalid digit found in string"};
        // The test below divides instead of multiplying, so it cannot overflow itself. With the
        // 32-bit limit 4294967295 and 429496729 read so far, a next digit 5 gives a bound of
        // 429496729 and passes, while 6 gives 429496728 and is too large.
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Keep scanning after an overflow so a stray letter is still reported as such.
        if (too_large || number > (max - digit) / 10)
            too_large = true;
        else
            number = number * 10 + digit;
    }
    if (too_large)
        return ValueRefusal{ErrorKind::invalid_value, std::string(word) + " is not in 0..=" + std::to_string(max)};
    // The cast loses nothing, because the caller pairs as_u32 with the 32-bit limit.
    if (as_u32) return Value(static_cast<std::uint32_t>(number));
    return Value(number);
}

}  // namespace

std::variant<Value, ValueRefusal> parse_value(ValueType type, std::string_view word) {
    switch (type) {
        case ValueType::text:
            if (!is_valid_utf8(word)) return ValueRefusal{ErrorKind::invalid_value, "invalid UTF-8 was detected"};
            return Value(std::string(word));
        case ValueType::u64: return parse_unsigned(word, std::numeric_limits<std::uint64_t>::max(), false);
        case ValueType::u32: return parse_unsigned(word, std::numeric_limits<std::uint32_t>::max(), true);
        case ValueType::path:
            if (word.empty()) return ValueRefusal{ErrorKind::invalid_value, "a path may not be empty"};
#ifdef _WIN32
            // Words arrive as UTF-8; the native Windows path is UTF-16, and
            // bytes that are no UTF-8 have no UTF-16 form: the conversion
            // would throw out of the parse, which must only ever refuse.
            if (!is_valid_utf8(word)) return ValueRefusal{ErrorKind::invalid_value, "invalid UTF-8 was detected"};
            try {
                return Value(std::filesystem::path(std::u8string(word.begin(), word.end())));
            } catch (const std::filesystem::filesystem_error&) {
                return ValueRefusal{ErrorKind::invalid_value, "it has no UTF-16 form for a Windows path"};
            }
#else
            return Value(std::filesystem::path(std::string(word)));
#endif
        case ValueType::flag: break;
    }
    return ValueRefusal{ErrorKind::invalid_value, "a flag takes no value"};
}

}  // namespace cli::argparse
