#pragma once

// The command line CreateProcessW takes: one text that the child splits back
// into its arguments with CommandLineToArgvW (or the C runtime, which follows
// the same rules for what this writes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// Appends `argument`, preceded by a space unless `line` is empty, quoted so
// that it reads back as exactly one argument with exactly this text.
void append_argument(std::wstring& line, std::wstring_view argument);

// The program name followed by the arguments. The program name is always
// quoted: the first word of a command line is read up to the next quote with
// no escapes, so a path with spaces stays one word. Empty when a text cannot
// be passed at all: a program path holding a quote, or a NUL anywhere.
std::optional<std::wstring> command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// A command line split into its words as CommandLineToArgvW splits it (and
// the C runtime, for what command_line writes), without shell32: a console
// program that loads shell32 loads user32 with it, and such a program is sent
// no logoff or shutdown event. The program name runs to the next quote when
// it starts with one, else to the first blank, with no escapes. In the
// arguments, blanks outside quotes separate; backslashes are literal unless a
// quote follows them, where each pair gives one and an odd one out makes the
// quote literal; an even run's quote opens or closes quoting, and a quote
// right after a closing one is literal (three in a row give one). Empty for
// an empty line.
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace platform::windows
