/*
 * Words Win32 error codes as text that fits inside a larger message, falling back to the bare
 * number when no usable text is left.
 */
#include "platform/windows/os_error.hpp"

#include "platform/system_text.hpp"
#include "platform/windows/utf16.hpp"

namespace platform::windows {

std::string error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the cast address and the LocalFree below;
    // IGNORE_INSERTS leaves placeholders like %1 alone, as no arguments are passed.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return "error " + std::to_string(code);
    // System messages end with ".\r\n"; the caller puts the text inside its own sentence.
    std::wstring_view text(buffer, length);
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.remove_suffix(1);
    // The view points into buffer, so it is converted before the buffer is freed.
    std::string result = to_utf8(text);
    LocalFree(buffer);
    if (result.empty()) return "error " + std::to_string(code);
    return result;
}

LaunchError os_error(const std::string& what, DWORD code) { return LaunchError{what + ": " + error_text(code)}; }

std::string program_text(const LaunchRequest& request) { return path_to_utf8(request.program); }

}  // namespace platform::windows
