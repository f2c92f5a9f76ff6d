#include "json/json.hpp"

#include <nlohmann/json.hpp>

namespace json {

namespace {

using Tree = nlohmann::ordered_json;

// Whether arrays and objects in `text` nest deeper than `limit`, found by
// counting brackets outside strings before anything is parsed, so a crafted
// text can make neither the parser nor a later copy of the tree recurse
// without bound.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

void tell(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

}  // namespace

std::optional<Document> Document::parse(std::string_view text, const Limits& limits, std::string* problem) {
    if (text.size() > limits.max_bytes) {
        tell(problem, "it is larger than " + std::to_string(limits.max_bytes) + " bytes");
        return std::nullopt;
    }
    if (nests_deeper_than(text, limits.max_depth)) {
        tell(problem, "it nests deeper than " + std::to_string(limits.max_depth) + " levels");
        return std::nullopt;
    }
    auto tree = std::make_unique<Tree>(Tree::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false));
    if (tree->is_discarded()) {
        tell(problem, "it is not valid JSON");
        return std::nullopt;
    }
    return Document(std::move(tree));
}

Document::Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const { return Value(tree_.get()); }

bool Value::is_null() const { return node_->is_null(); }
bool Value::is_number() const { return node_->is_number(); }
bool Value::is_string() const { return node_->is_string(); }
bool Value::is_array() const { return node_->is_array(); }
bool Value::is_object() const { return node_->is_object(); }

std::optional<std::string_view> Value::as_string() const {
    if (!node_->is_string()) return std::nullopt;
    return std::string_view(node_->get_ref<const std::string&>());
}

std::optional<std::uint64_t> Value::as_unsigned() const {
    if (!node_->is_number_unsigned()) return std::nullopt;
    return node_->get<std::uint64_t>();
}

std::optional<bool> Value::as_bool() const {
    if (!node_->is_boolean()) return std::nullopt;
    return node_->get<bool>();
}

std::optional<Value> Value::member(std::string_view key) const {
    if (!node_->is_object()) return std::nullopt;
    const auto found = node_->find(std::string(key));
    if (found == node_->end()) return std::nullopt;
    return Value(&*found);
}

std::optional<Value> Value::element(std::size_t index) const {
    if (!node_->is_array() || index >= node_->size()) return std::nullopt;
    return Value(&(*node_)[index]);
}

std::size_t Value::size() const { return node_->is_array() || node_->is_object() ? node_->size() : 0; }

std::vector<Value> Value::elements() const {
    std::vector<Value> values;
    if (!node_->is_array()) return values;
    values.reserve(node_->size());
    for (const auto& element : *node_) values.push_back(Value(&element));
    return values;
}

std::vector<std::pair<std::string_view, Value>> Value::members() const {
    std::vector<std::pair<std::string_view, Value>> values;
    if (!node_->is_object()) return values;
    values.reserve(node_->size());
    for (auto it = node_->begin(); it != node_->end(); ++it) values.emplace_back(it.key(), Value(&it.value()));
    return values;
}

std::string Value::compact_text() const { return node_->dump(-1, ' ', false, Tree::error_handler_t::replace); }

}  // namespace json
