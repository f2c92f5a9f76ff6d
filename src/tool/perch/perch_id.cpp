#include "tool/perch/perch_id.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/system_text.hpp"
#include "tool/base/failure.hpp"

namespace tool {

namespace {

bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::optional<std::string> word_problem(std::string_view word, std::size_t max_length) {
    if (word.empty()) return "it is empty";
    if (word.size() > max_length)
        return fmt::format("it is {} characters long; at most {} are allowed", word.size(), max_length);
    if (word.front() == '-') return "it starts with '-', which would be read as an option";
    for (char c : word)
        if (!is_id_character(c)) return "it may hold only letters, digits, '.', '_' and '-'";
    return std::nullopt;
}

// The word shown as a JSON string, so control characters and odd bytes in
// hostile input stay visible and cannot rewrite the terminal line.
std::string refusal(std::string_view what, std::string_view word, const std::string& problem) {
    return fmt::format("invalid {} {}: {}", what, json::quoted(word), problem);
}

// The names Windows gives to devices, whatever follows a '.' and in any case:
// a file so named is the device, not a file.
bool is_device_name(std::string_view id) {
    const std::string_view stem = id.substr(0, id.find('.'));
    for (const std::string_view device : {"con", "prn", "aux", "nul"})
        if (stem == device) return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::optional<std::string> id_problem(std::string_view id) {
    if (!id.empty() && id.front() == '.') return "it starts with '.'";
    if (auto problem = word_problem(id, kMaxIdLength)) return problem;
    // An id names the same folder on every system, so it holds nothing that
    // Windows would fold, drop or read as a device.
    for (const char c : id)
        if (c >= 'A' && c <= 'Z')
            return "it holds an upper-case letter; ids are lower case, since Windows does not tell 'A' from 'a' in "
                   "a file name";
    if (id.back() == '.') return "it ends with '.', which Windows drops from a file name";
    if (is_device_name(id)) return "it is a name Windows keeps for a device";
    return std::nullopt;
}

std::optional<std::string> session_id_problem(std::string_view session) {
    return word_problem(session, kMaxSessionIdLength);
}

std::optional<std::string> check_id(std::string_view what, std::string_view id) {
    const auto problem = id_problem(id);
    if (!problem) return std::nullopt;
    return refusal(what, id, *problem);
}

void require_valid_id(std::string_view what, std::string_view id) {
    if (auto problem = check_id(what, id)) throw Failure(*problem, Failure::Kind::unusable_input);
}

void require_valid_session_id(std::string_view source, std::string_view session) {
    if (const auto problem = session_id_problem(session))
        throw Failure(refusal(fmt::format("session id from {}", source), session, *problem),
                      Failure::Kind::unusable_input);
}

}  // namespace tool
