#pragma once

// Standard output is where a listener's events and every answer go; output
// that did not reach it is a failure, never a silent success.

#include <optional>
#include <string>
#include <string_view>

namespace tool {

// Writes `line` and a line end and flushes, so a reader acts on it at once.
// Throws a Failure (not_done) when it did not reach the stream:
// a full disk, a closed pipe with SIGPIPE ignored, ...
void print_line(std::string_view line);

// Flushes what was written so far. The reason when some of it, now or
// earlier, did not reach the stream.
std::optional<std::string> flush_standard_output();

}  // namespace tool
