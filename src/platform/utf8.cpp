// Lossy UTF-8 decoding and printable escaping, shared by every platform.
//
// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: a valid
// lead byte followed by fewer continuation bytes than it needs is one subpart,
// any other invalid byte is one on its own (Unicode ch. 3, "U+FFFD Substitution
// of Maximal Subparts", the rule the WHATWG decoder and most libraries follow).

#include <algorithm>

#include "platform/system_text.hpp"

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
    int continuation_count;  // 0: not a valid lead byte
    // The range the first continuation byte must lie in; it excludes
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char first_low;
    unsigned char first_high;
};

constexpr LeadByte classify(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};
    if (byte == 0xED) return {2, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t sequence_length(std::string_view bytes) {
    const auto byte = static_cast<unsigned char>(bytes[0]);
    if (byte < 0x80) return 1;
    const LeadByte lead = classify(byte);
    if (lead.continuation_count == 0 || bytes.size() <= static_cast<std::size_t>(lead.continuation_count)) return 0;
    for (int i = 1; i <= lead.continuation_count; ++i) {
        const auto next = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        const unsigned char low = i == 1 ? lead.first_low : 0x80;
        const unsigned char high = i == 1 ? lead.first_high : 0xBF;
        if (next < low || next > high) return 0;
    }
    return static_cast<std::size_t>(lead.continuation_count) + 1;
}

// Characters that end or rewrite a line somewhere: C1 controls (U+0080 to
// U+009F, NEL among them) and U+2028, U+2029.
bool breaks_lines(std::string_view sequence) {
    if (sequence.size() == 2)
        return static_cast<unsigned char>(sequence[0]) == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
    return sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

void append_escaped(std::string& text, unsigned char byte) {
    constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '\n': text += "\\n"; return;
        case '\r': text += "\\r"; return;
        case '\t': text += "\\t"; return;
        default: text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
}

}  // namespace

std::string printable_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view rest = bytes.substr(at);
        const std::size_t length = sequence_length(rest);
        const auto byte = static_cast<unsigned char>(rest[0]);
        const bool control = length == 1 && (byte < 0x20 || byte == 0x7F);
        if (length == 0 || control || breaks_lines(rest.substr(0, length))) {
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i)
                append_escaped(text, static_cast<unsigned char>(rest[i]));
        } else {
            text.append(rest.substr(0, length));
        }
        at += std::max<std::size_t>(length, 1);
    }
    return text;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequence_length(bytes.substr(at));
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const LeadByte lead = classify(byte);
        std::size_t end = at + 1;
        int matched = 0;
        while (matched < lead.continuation_count && end < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            const unsigned char low = matched == 0 ? lead.first_low : 0x80;
            const unsigned char high = matched == 0 ? lead.first_high : 0xBF;
            if (next < low || next > high) break;
            ++end;
            ++matched;
        }
        if (lead.continuation_count > 0 && matched == lead.continuation_count)
            text.append(bytes.substr(at, end - at));
        else
            text.append(kReplacement);
        at = end;
    }
    return text;
}

}  // namespace platform
