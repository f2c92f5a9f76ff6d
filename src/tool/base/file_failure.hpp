#pragma once

// A file operation a command cannot do without: its failure ends the command
// with one line that says what was being done, on which path, and why.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/directory.hpp"
#include "tool/base/failure.hpp"

namespace tool {

// "cannot <doing> <path>: <reason>", the path shown printable.
std::string file_problem(std::string_view doing, const std::filesystem::path& path, const platform::FileError& error);

// Throws a Failure (not_done) with file_problem(...).
[[noreturn]] void fail_file(std::string_view doing, const std::filesystem::path& path,
                            const platform::FileError& error);

// The value, or the command ends as fail_file says.
template <typename T>
T need(platform::FileResult<T> result, std::string_view doing, const std::filesystem::path& path) {
    if (auto* error = std::get_if<platform::FileError>(&result)) fail_file(doing, path, *error);
    return std::get<T>(std::move(result));
}

// As need, but nothing when the path is absent: for what may not exist yet.
template <typename T>
std::optional<T> need_if_there(platform::FileResult<T> result, std::string_view doing,
                               const std::filesystem::path& path) {
    if (const auto* error = std::get_if<platform::FileError>(&result);
        error && error->kind == platform::FileError::Kind::not_found)
        return std::nullopt;
    return need(std::move(result), doing, path);
}

inline void need(const platform::FileStatus& status, std::string_view doing, const std::filesystem::path& path) {
    if (status) fail_file(doing, path, *status);
}

}  // namespace tool
