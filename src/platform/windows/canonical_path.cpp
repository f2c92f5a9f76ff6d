#include "platform/canonical_path.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/long_path.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform {

namespace {

// "\\?\C:\x" -> "C:\x" and "\\?\UNC\srv\share" -> "\\srv\share", so the result
// compares equal to the form a user would write.
std::wstring strip_verbatim_prefix(std::wstring text) {
    constexpr std::wstring_view unc = LR"(\\?\UNC\)";
    constexpr std::wstring_view verbatim = LR"(\\?\)";
    if (text.starts_with(unc)) return L"\\\\" + text.substr(unc.size());
    if (text.starts_with(verbatim)) return text.substr(verbatim.size());
    return text;
}

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets the handle name a directory too; no access
    // right is asked for, only the object's final name.
    const windows::UniqueHandle handle(CreateFileW(windows::long_path(path).c_str(), 0,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::nullopt;

    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
        length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 || length < buffer.size()) break;
        buffer.resize(length);  // too small: length is the size needed
    }
    if (length == 0) return std::nullopt;
    buffer.resize(length);
    return std::filesystem::path(strip_verbatim_prefix(std::move(buffer)));
}

}  // namespace platform
