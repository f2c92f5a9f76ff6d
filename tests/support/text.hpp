#pragma once

#include <string_view>

// The checks on the tool's output are plain, case-sensitive substring searches
// over a whole decoded stream.
inline bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}
