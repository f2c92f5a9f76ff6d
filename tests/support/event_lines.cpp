#include "support/event_lines.hpp"

#include "json/json.hpp"

namespace test_support {

std::vector<EventLine> event_lines(std::string_view text) {
    std::vector<EventLine> events;
    std::size_t at = 0;
    while ((at = text.find("EVENT ", at)) != std::string_view::npos) {
        auto end = text.find('\n', at);
        std::string_view line = text.substr(at + 6, end == std::string_view::npos ? end : end - at - 6);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto event = json::Document::parse(line);
        const auto file = event ? event->root().member("file") : std::nullopt;
        const auto content = event ? event->root().member("content") : std::nullopt;
        const bool content_ok = !content || content->as_string();
        if (file && file->as_string() && content_ok)
            events.push_back({std::string(*file->as_string()),
                              content ? std::optional<std::string>(*content->as_string()) : std::nullopt});
        else
            events.push_back({"<not an event>", std::nullopt});
        if (end == std::string_view::npos) break;
        at = end;
    }
    return events;
}

std::vector<std::string> event_files(std::string_view text) {
    std::vector<std::string> files;
    for (auto& event : event_lines(text)) files.push_back(std::move(event.file));
    return files;
}

std::size_t torn_events(std::string_view text) {
    std::size_t torn = 0;
    for (std::size_t at = text.find("EVENT "); at != std::string_view::npos; at = text.find("EVENT ", at + 1)) {
        const auto end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool starts_line = at == 0 || text[at - 1] == '\n';
        if (end == std::string_view::npos || !line.ends_with("\"}") || !starts_line) ++torn;
    }
    return torn;
}

}  // namespace test_support
