#include "tool/perch/legacy_delivery_record.hpp"

#include <optional>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/system_text.hpp"

namespace tool {

namespace {

// One line holds one name: a JSON string, nothing nested.
constexpr json::Limits kLineLimits{4096, 1};

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The name a line's key stands for; nothing for a key no writer made.
std::optional<std::string> name_of(std::string_view key) {
    if (!key.starts_with('/')) return std::string(key);
    key.remove_prefix(1);
    if (key.empty() || key.size() % 2 != 0) return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < key.size(); i += 2) {
        const int high = hex_value(key[i]);
        const int low = hex_value(key[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        name += static_cast<char>(high * 16 + low);
    }
    return name;
}

}  // namespace

LegacyDeliveryNames parse_legacy_delivery_record(std::string_view text) {
    LegacyDeliveryNames parsed;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        const auto document = json::Document::parse(line, kLineLimits);
        const auto key = document ? document->root().as_string() : std::nullopt;
        auto name = key ? name_of(*key) : std::nullopt;
        // An empty name, or one with a separator or a NUL, names no file in an inbox.
        if (name && !name->empty() && name->find_first_of(std::string_view("/\0", 2)) == std::string::npos)
            parsed.names.push_back(std::move(*name));
        else
            ++parsed.bad_lines;
    }
    return parsed;
}

std::string legacy_delivery_line(const std::string& name) {
    if (platform::decode_utf8_lossy(name) == name) return json::quoted(name) + "\n";
    std::string key(1 + 2 * name.size(), '/');
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        key[1 + 2 * i] = kHex[byte >> 4];
        key[2 + 2 * i] = kHex[byte & 0xF];
    }
    return json::quoted(key) + "\n";
}

}  // namespace tool
