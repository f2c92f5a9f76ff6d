#pragma once

// Reading what listeners printed: the EVENT lines of a stream or a wrapper
// log, and the lines among them that a fault tore.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One EVENT line, as far as it parses: the message's "file" and "content".
struct EventLine {
    std::string file;  // "<not an event>" when the line is no whole EVENT object
    // The text, when the line carries it; a wrapper's log names its messages
    // and leaves their text out.
    std::optional<std::string> content;
};

// Every EVENT line of `text`, in order ('\r' before a line end ignored).
std::vector<EventLine> event_lines(std::string_view text);

// The "file" of every EVENT line of `text`, in order.
std::vector<std::string> event_files(std::string_view text);

// The EVENT lines of `text` that are not whole: a delivery torn in the
// middle leaves a line that stops short, with the next line of the log glued
// on, so it does not end as every EVENT line does, with the content string
// and the object closed; an EVENT that starts inside a line was glued onto a
// torn one. (Looked at, not parsed: the lines are megabytes.)
std::size_t torn_events(std::string_view text);

}  // namespace test_support
