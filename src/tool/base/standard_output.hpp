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

// The same for a line that must never be seen torn (a delivery's EVENT
// line): it reaches the stream whole or, when the write fails part way,
// not at all where the stream is a file, and as a line of its own that
// stops short elsewhere (platform::write_whole_to_standard_output). Where
// the stream is a file it is on the disk when this returns, so the
// delivery marked next never outlives its line in a power loss.
void print_whole_line(std::string_view line);

// Flushes what was written so far. The reason when some of it, now or
// earlier, did not reach the stream.
std::optional<std::string> flush_standard_output();

// Whether print_line has thrown for output that failed, so the run's last
// word need not say it again: a failure is said once.
bool output_failure_said();

}  // namespace tool
