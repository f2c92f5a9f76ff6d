#include "tool/perch/perch_id.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "tool/command_failure.hpp"
#include "tool/exit_codes.hpp"

namespace tool {

namespace {

bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

std::optional<std::string> id_problem(std::string_view id) {
    if (id.empty()) return "it is empty";
    if (id.size() > kMaxIdLength)
        return fmt::format("it is {} characters long; at most {} are allowed", id.size(), kMaxIdLength);
    if (id.front() == '.') return "it starts with '.'";
    for (char c : id)
        if (!is_id_character(c)) return "it may hold only letters, digits, '.', '_' and '-'";
    return std::nullopt;
}

std::optional<std::string> check_id(std::string_view what, std::string_view id) {
    const auto problem = id_problem(id);
    if (!problem) return std::nullopt;
    // The id is shown as a JSON string so control characters and odd bytes in
    // hostile input stay visible and cannot rewrite the terminal line.
    return fmt::format("vesk: invalid {} {}: {}", what, json::quoted(id), *problem);
}

void require_valid_id(std::string_view what, std::string_view id) {
    if (auto problem = check_id(what, id)) throw CommandFailure(std::move(*problem), kExitUsage);
}

}  // namespace tool
