#include <algorithm>
#include <cctype>
#include <vector>

#include "handoff/handoff.hpp"

namespace handoff {

namespace {

using std::filesystem::path;

// The components that take part in equality, in order.
std::vector<path::string_type> counted_components(const path& p) {
    std::vector<path::string_type> parts;
    const bool rooted = p.has_root_directory();
    for (const path& part : p.relative_path()) {
        const auto& text = part.native();
        if (text.empty()) continue;  // a trailing separator
        const bool leading = parts.empty() && !rooted;
        if (part == "." && !leading) continue;
        parts.push_back(text);
    }
    return parts;
}

#ifdef _WIN32
// "c:" and "C:" name one drive; any other prefix (UNC, device) compares with
// its separators made alike.
bool prefixes_equal(const path& a, const path& b) {
    auto normal = [](path::string_type text) {
        std::replace(text.begin(), text.end(), L'/', L'\\');
        if (text.size() == 2 && text[1] == L':' && text[0] < 128)
            text[0] = static_cast<wchar_t>(std::toupper(static_cast<int>(text[0])));
        return text;
    };
    return normal(a.root_name().native()) == normal(b.root_name().native());
}
#else
bool prefixes_equal(const path& a, const path& b) { return a.root_name() == b.root_name(); }
#endif

}  // namespace

bool paths_equal(const path& a, const path& b) {
    return prefixes_equal(a, b) && a.has_root_directory() == b.has_root_directory() &&
           counted_components(a) == counted_components(b);
}

}  // namespace handoff
