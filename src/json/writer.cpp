#include "json/writer.hpp"

#include "platform/system_text.hpp"

namespace json {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Escapes as JSON requires and no more: quotes, backslashes and control
// characters; every other character stands as it is.
void append_quoted(std::string& out, std::string_view text) {
    const std::string valid = platform::decode_utf8_lossy(text);
    out += '"';
    for (const char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHexDigits[(c >> 4) & 0x0F];
                    out += kHexDigits[c & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
}

Writer& Writer::begin_object() {
    separate();
    out_ += '{';
    empty_.push_back(true);
    return *this;
}

Writer& Writer::end_object() {
    out_ += '}';
    empty_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_ += '[';
    empty_.push_back(true);
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    empty_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    append_quoted(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    separate();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::number(std::uint64_t value) {
    separate();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::raw(std::string_view json_text) {
    separate();
    out_ += json_text;
    return *this;
}

}  // namespace json
