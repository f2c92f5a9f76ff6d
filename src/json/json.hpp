#pragma once

// Reading JSON the project is handed: manifests, perch records, delivery
// records, fixture files. The parser's own headers stay behind this facade, so
// the files that read JSON compile against this small header only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace json {

// Bounds on what parse takes. Past either, the text counts as not JSON: files
// the tool finds on disk may be crafted to exhaust memory or the stack.
struct Limits {
    std::size_t max_bytes = std::size_t{4} << 20;
    std::size_t max_depth = 64;  // nested arrays and objects, the outermost counting 1
};

// A borrowed view of one value inside a Document; valid while the document is.
class Value {
public:
    bool is_null() const;
    bool is_number() const;
    bool is_string() const;
    bool is_array() const;
    bool is_object() const;

    // The text of a string, viewing the document's own storage. Absent for
    // any other kind of value.
    std::optional<std::string_view> as_string() const;
    // A whole number from 0 up. Absent for any other value.
    std::optional<std::uint64_t> as_unsigned() const;
    std::optional<bool> as_bool() const;

    // The member `key` of an object; absent when there is none or this is
    // not an object.
    std::optional<Value> member(std::string_view key) const;
    // The element at `index` of an array; absent past its end or when this
    // is not an array.
    std::optional<Value> element(std::size_t index) const;
    // Elements of an array, members of an object; 0 for anything else.
    std::size_t size() const;
    // An array's elements in order; empty for anything else.
    std::vector<Value> elements() const;
    // An object's members in the order the text gives them; empty for
    // anything else.
    std::vector<std::pair<std::string_view, Value>> members() const;

    // This value written as compact JSON.
    std::string compact_text() const;

private:
    friend class Document;
    explicit Value(const nlohmann::ordered_json* node) : node_(node) {}

    const nlohmann::ordered_json* node_;
};

// A parsed JSON text that owns its values.
class Document {
public:
    // The parsed text, or nothing when it is not JSON or is past a limit; then
    // `problem`, when given, says which ("it is not valid JSON", ...).
    static std::optional<Document> parse(std::string_view text, const Limits& limits = {},
                                         std::string* problem = nullptr);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    Value root() const;

private:
    explicit Document(std::unique_ptr<nlohmann::ordered_json> tree);

    std::unique_ptr<nlohmann::ordered_json> tree_;
};

}  // namespace json
