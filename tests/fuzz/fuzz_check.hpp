#pragma once

// What every fuzz target shares: turning the fuzzer's bytes into words, an
// independent check of UTF-8, and the way a broken property is reported.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Words separated by NUL bytes: an argument vector can hold any byte but NUL,
// so every input is some vector and every vector is some input.
inline std::vector<std::string> split_words(std::string_view bytes) {
    std::vector<std::string> words;
    if (bytes.empty()) return words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\0', start);
        words.emplace_back(bytes.substr(start, end - start));
        if (end == std::string_view::npos) return words;
        start = end + 1;
    }
}

// A property the code promised does not hold: say which and with what, then
// abort, which libFuzzer reports as a finding and saves the input for.
[[noreturn]] inline void broken(const char* property, std::string_view detail = {}) {
    std::fprintf(stderr, "broken property: %s\n", property);
    if (!detail.empty()) {
        std::fputs("with: ", stderr);
        for (const char c : detail) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F && byte != '\\')
                std::fputc(byte, stderr);
            else
                std::fprintf(stderr, "\\x%02x", byte);
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

inline void require(bool holds, const char* property, std::string_view detail = {}) {
    if (!holds) broken(property, detail);
}

// Whether `text` is well-formed UTF-8, decided the plain way (decode each
// code point, then refuse overlong forms, surrogates and values past
// U+10FFFF) rather than by the lead-byte tables the code under test uses.
inline bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u, smallest = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace fuzz
