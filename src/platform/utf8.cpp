// Lossy UTF-8 decoding, shared by every platform.
//
// Each maximal subpart of an ill-formed sequence becomes one U+FFFD: a valid
// lead byte followed by fewer continuation bytes than it needs is one subpart,
// any other invalid byte is one on its own (Unicode ch. 3, "U+FFFD Substitution
// of Maximal Subparts", the rule the WHATWG decoder and most libraries follow).

#include "platform/environment.hpp"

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
