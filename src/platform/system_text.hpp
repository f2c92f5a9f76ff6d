#pragma once

// Text at the operating system's boundary. Inside the program all text is
// UTF-8; on Windows the arguments, variables and paths are converted from and
// to the wide forms here, so no other code needs to care.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's arguments as UTF-8, the program name first.
std::vector<std::string> program_arguments(int argc, char** argv);

// The value of an environment variable as UTF-8; empty when it is not set.
std::optional<std::string> get_env(std::string_view name);

// Removes a variable from this process's environment, so that no process it
// starts afterwards inherits it. Not thread-safe (the C library's environment
// is not): call it early in main, before any thread starts.
void remove_env(std::string_view name);

// Paths from and to UTF-8 text (std::filesystem would use the ANSI code page
// on Windows for a plain std::string).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Reads standard input into `buffer`, filling it unless the input ends
// first: the count read (short only at the end), or nothing when reading
// failed. Bytes pass as they are, except from a Windows console, which is
// read as it gives its text, UTF-16, and handed on as UTF-8 (read as bytes,
// typed text would come in the console's code page, or lost); a line that
// starts with Ctrl+Z ends that input, as the console's own convention has it.
std::optional<std::size_t> read_standard_input(char* buffer, std::size_t capacity);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD using the
// maximal-subpart rule a conformant decoder uses.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF), so decoding them loses nothing.
bool is_utf8(std::string_view bytes);

// Bytes made safe to print on one line of a terminal or a log that is read
// line by line: control characters (C0, DEL, C1), the Unicode line and
// paragraph separators and bytes that are not UTF-8 become "\n", "\r", "\t"
// or "\xNN" escapes, one per byte. Everything else, backslashes included,
// stays as it is, so plain text and Windows paths print unchanged.
std::string printable_text(std::string_view bytes);

}  // namespace platform
