// Bytes as text: lossy UTF-8 decoding, and the escaping that makes text safe
// to print on one line. Both give UTF-8 whatever they are handed and leave
// text that needs nothing done unchanged; printable text holds no control
// character and no line break.

#include <string>

#include "fuzz_check.hpp"
#include "platform/system_text.hpp"

namespace {

// C0, DEL, C1 (U+0080..U+009F) and the line and paragraph separators.
bool holds_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
        if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytes_of(data, size);
    const bool valid = fuzz::is_valid_utf8(bytes);

    const std::string decoded = platform::decode_utf8_lossy(bytes);
    fuzz::require(fuzz::is_valid_utf8(decoded), "decoded text is UTF-8", bytes);
    if (valid)
        fuzz::require(decoded == bytes, "valid UTF-8 decodes to itself", bytes);
    else
        fuzz::require(decoded.find("\xEF\xBF\xBD") != std::string::npos, "invalid bytes leave a U+FFFD", bytes);

    const std::string printable = platform::printable_text(bytes);
    fuzz::require(fuzz::is_valid_utf8(printable), "printable text is UTF-8", bytes);
    fuzz::require(!holds_control(printable), "printable text holds no control character", bytes);
    if (valid && !holds_control(bytes)) fuzz::require(printable == bytes, "plain text prints as it is", bytes);
    return 0;
}
