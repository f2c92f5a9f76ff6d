#include "cli/render.hpp"

#include <cstdint>
#include <filesystem>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/argparse/utf8.hpp"
#include "cli/record_fields.hpp"

namespace cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, unsigned value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kHexDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    out += digits;
}

// Double-quoted, with the escapes that keep the rendering on one line and
// unambiguous: \" and \\, \t \r \n, \u{..} for any other control character
// (C0, DEL and C1), and \x.. for a byte that is not part of valid UTF-8.
void write_text(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = argparse::utf8_sequence_length(text, i);
        if (length == 0) {
            out += "\\x";
            out += kHexDigits[byte / 16];
            out += kHexDigits[byte % 16];
            ++i;
            continue;
        }
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += "\\u{";
            append_hex(out, static_cast<unsigned char>(text[i + 1]));
            out += '}';
        } else if (length > 1) {
            out.append(text, i, length);
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u{";
            append_hex(out, byte);
            out += '}';
        } else {
            out += static_cast<char>(byte);
        }
        i += length;
    }
    out += '"';
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct is_variant : std::false_type {};
template <typename... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <typename Struct>
void write_variant_struct(std::string& out, const Struct& value);

template <typename T>
void write_value(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        write_text(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_unsigned_v<T>) {
        out += std::to_string(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        const std::u8string utf8 = value.u8string();
        write_text(out, std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
    } else if constexpr (is_optional<T>::value) {
        if (!value) {
            out += "None";
            return;
        }
        out += "Some(";
        write_value(out, *value);
        out += ')';
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0) out += ", ";
            write_text(out, value[i]);
        }
        out += ']';
    } else if constexpr (is_variant<T>::value) {
        std::visit([&](const auto& alternative) { write_variant_struct(out, alternative); }, value);
    } else {
        static_assert(sizeof(T) == 0, "no rendering for this field type");
    }
}

// "Whoami" for a variant without fields, "Setup { id: \"a1\", mode: \"listen\" }" otherwise.
template <typename Struct>
void write_variant_struct(std::string& out, const Struct& value) {
    const auto& description = fields::Of<Struct>::value;
    out += description.name;
    if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(description.fields)>> != 0) {
        out += " { ";
        bool first = true;
        fields::for_each_field(value, [&](std::string_view name, const auto& field) {
            if (!first) out += ", ";
            first = false;
            out += name;
            out += ": ";
            write_value(out, field);
            return true;
        });
        out += " }";
    }
}

}  // namespace

void render(std::string& out, const std::optional<Commands>& command) { write_value(out, command); }
void render(std::string& out, const Commands& command) { write_value(out, command); }
void render(std::string& out, const LiveCommands& command) { write_value(out, command); }

}  // namespace cli
