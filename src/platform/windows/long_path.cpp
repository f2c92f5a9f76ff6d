#include "platform/windows/long_path.hpp"

#include <windows.h>

namespace platform::windows {

namespace {

bool is_verbatim(std::wstring_view text) { return text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\"); }

}  // namespace

std::filesystem::path full_path(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.empty() || is_verbatim(given)) return path;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // too small: length counts the terminating NUL
    }
}

std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring full = full_path(path).native();
    // A device ("NUL" becomes "\\.\NUL") and a verbatim path stay as they are.
    if (is_verbatim(full)) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() < 3 || full[1] != L':') return full;  // not absolute after all: nothing to prefix
    return L"\\\\?\\" + full;
}

}  // namespace platform::windows
