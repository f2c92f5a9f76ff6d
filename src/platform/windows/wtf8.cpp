// WTF-8, the lossless UTF-8 form of the UTF-16 names NTFS keeps. Portable
// code (no Win32 call), so it is fuzzed on Linux too (tests/fuzz).

#include <optional>
#include <utility>

#include "platform/windows/wtf8.hpp"

namespace platform::windows {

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

namespace {

// The code point of the well-formed WTF-8 sequence at `at`, and its length;
// nothing when the bytes there are not one. WTF-8 is UTF-8 with the
// surrogates U+D800 to U+DFFF allowed in their three-byte form (ED A0..BF),
// so every range below is UTF-8's own: no over-long form, nothing past
// U+10FFFF.
std::optional<std::pair<char32_t, std::size_t>> sequence_at(std::string_view wtf8, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(wtf8[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
    struct Form {
        std::size_t length;
        unsigned char second_low, second_high;  // the range of the byte after the lead
        char32_t bits;                          // what the lead byte gives
    };
    const Form form = lead >= 0xC2 && lead <= 0xDF   ? Form{2, 0x80, 0xBF, lead & 0x1Fu}
                      : lead == 0xE0                 ? Form{3, 0xA0, 0xBF, 0}
                      : lead >= 0xE1 && lead <= 0xEF ? Form{3, 0x80, 0xBF, lead & 0x0Fu}
                      : lead == 0xF0                 ? Form{4, 0x90, 0xBF, 0}
                      : lead >= 0xF1 && lead <= 0xF3 ? Form{4, 0x80, 0xBF, lead & 0x07u}
                      : lead == 0xF4                 ? Form{4, 0x80, 0x8F, 4}
                                                     : Form{0, 0, 0, 0};
    if (form.length == 0 || wtf8.size() - at < form.length) return std::nullopt;
    if (byte(1) < form.second_low || byte(1) > form.second_high) return std::nullopt;
    char32_t code = form.bits;
    for (std::size_t i = 1; i < form.length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    return std::pair{code, form.length};
}

void append_utf16(std::wstring& out, char32_t code) {
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(code));  // a surrogate written alone stays alone
    }
}

bool is_high_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

}  // namespace

std::wstring from_wtf8(std::string_view wtf8) {
    std::wstring out;
    out.reserve(wtf8.size());
    for (std::size_t at = 0; at < wtf8.size();) {
        if (const auto sequence = sequence_at(wtf8, at)) {
            append_utf16(out, sequence->first);
            at += sequence->second;
        } else {
            out.push_back(L'\xFFFD');
            ++at;
        }
    }
    return out;
}

std::optional<std::wstring> from_wtf8_strict(std::string_view wtf8) {
    std::wstring out;
    out.reserve(wtf8.size());
    bool after_high_surrogate = false;
    for (std::size_t at = 0; at < wtf8.size();) {
        const auto sequence = sequence_at(wtf8, at);
        if (!sequence) return std::nullopt;
        const char32_t code = sequence->first;
        if (after_high_surrogate && is_low_surrogate(code)) return std::nullopt;
        after_high_surrogate = is_high_surrogate(code);
        append_utf16(out, code);
        at += sequence->second;
    }
    return out;
}

}  // namespace platform::windows
