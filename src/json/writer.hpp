#pragma once

// Writing compact JSON: no spaces between tokens, keys in the order they are
// written. Texts that are not valid UTF-8 are written with each invalid
// sequence replaced by U+FFFD, so the output is always valid JSON.
//
//     json::Writer out;
//     out.begin_object().key("type").string("message").key("pid").number(7).end_object();
//     out.text();  // {"type":"message","pid":7}

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// `text` as a JSON string literal, quotes included.
std::string quoted(std::string_view text);

class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The next member's name; inside an object, before each value.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& number(std::uint64_t value);
    Writer& boolean(bool value);
    // A value that already is JSON text, written as it stands.
    Writer& raw(std::string_view json_text);

    const std::string& text() const { return out_; }

private:
    // The separator a value or key needs after what came before it.
    void separate();

    std::string out_;
    // One entry per open array or object: whether it holds nothing yet.
    std::vector<bool> empty_;
    bool after_key_ = false;
};

}  // namespace json
