#pragma once

#include <string>
#include <string_view>

namespace test_support {

// The checks on the tool's output are plain, case-sensitive substring searches
// over a whole decoded stream.
inline bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// Each line of `text` with `prefix` in front of it, every line ending in a
// newline; "" for an empty text.
inline std::string prefix_lines(std::string_view text, std::string_view prefix) {
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.append(prefix);
        out.append(text.substr(0, end));
        out += '\n';
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// At most the first `head` and the last `tail` bytes of `text`, with how much
// was left out between them, so a report stays readable whatever a tool wrote.
// The cuts move back to the start of a UTF-8 sequence, never into one.
inline std::string head_and_tail(std::string_view text, std::size_t head, std::size_t tail) {
    if (text.size() <= head + tail) return std::string(text);
    const auto starts_character = [&](std::size_t at) {
        return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    };
    std::size_t head_end = head;
    while (!starts_character(head_end)) --head_end;
    std::size_t tail_start = text.size() - tail;
    while (!starts_character(tail_start)) --tail_start;
    return std::string(text.substr(0, head_end)) + "\n[... " + std::to_string(tail_start - head_end) +
           " bytes left out ...]\n" + std::string(text.substr(tail_start));
}

}  // namespace test_support
