// JSON through the project's facade, with the limits every reader uses. What
// parses, written back by the project's writer and parsed again, is the same
// document; what does not parse says why.

#include <string>

#include "fuzz_check.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace {

void write(json::Writer& out, const json::Value& value) {
    if (value.is_object()) {
        out.begin_object();
        for (const auto& [key, member] : value.members()) {
            out.key(key);
            write(out, member);
        }
        out.end_object();
    } else if (value.is_array()) {
        out.begin_array();
        for (const auto& element : value.elements()) write(out, element);
        out.end_array();
    } else if (const auto text = value.as_string()) {
        out.string(*text);
    } else if (const auto number = value.as_unsigned()) {
        out.number(*number);
    } else if (const auto flag = value.as_bool()) {
        out.boolean(*flag);
    } else {
        // null, negative and fractional numbers: the writer has no call of its
        // own for them, and the tool copies them through as text.
        out.raw(value.compact_text());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json::Limits limits{};
    std::string problem;
    const auto document = json::Document::parse(fuzz::bytes_of(data, size), limits, &problem);
    if (!document) {
        fuzz::require(!problem.empty(), "a refused text says why");
        return 0;
    }

    const std::string compact = document->root().compact_text();
    fuzz::require(fuzz::is_valid_utf8(compact), "the document's text is UTF-8", compact);

    json::Writer out;
    write(out, document->root());
    const auto again = json::Document::parse(out.text(), limits, &problem);
    if (!again) fuzz::broken("what the writer wrote parses again", out.text() + " -- " + problem);
    const std::string written_back = again->root().compact_text();
    if (written_back != compact) fuzz::broken("written back, it is the same document", compact + " -- " + written_back);
    return 0;
}
