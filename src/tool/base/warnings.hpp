#pragma once

// The tool's own voice on standard error. Every line the tool says for itself
// there (a warning, a note, the failure that ends a run) starts with "vesk: ",
// and that prefix is added here, once: messages and Failure texts are written
// without it. Lines whose words the hand-off contract fixes (HANDOFF:,
// DUPLICATE:, a parse error's text) carry no prefix and go out as they are.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tool {

// What the tool's own lines on standard error start with.
inline constexpr std::string_view kVoice = "vesk: ";

// `text` as the tool says it: "vesk: " and the text.
std::string in_voice(std::string_view text);

// Says `text` in the tool's voice as a line of its own on standard error; the
// command goes on. Throws as fmt::print does when standard error cannot be
// written, so the run's last word still reports it.
void warn(std::string_view text);

template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    warn(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// Writes `text` to standard error exactly as it is: no prefix, no line end
// added. For the contract's tags and the grammar's own messages.
void write_standard_error(std::string_view text);

// The run's last word, in the tool's voice: a failure that ends it. Never
// throws: it may be said while standard error itself is failing.
void say_last_word(std::string_view text);

}  // namespace tool
