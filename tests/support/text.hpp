#pragma once

#include <string>
#include <string_view>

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
