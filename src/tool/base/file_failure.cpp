#include "tool/base/file_failure.hpp"

#include <fmt/format.h>

#include "tool/base/shown.hpp"

namespace tool {

std::string file_problem(std::string_view doing, const std::filesystem::path& path, const platform::FileError& error) {
    return fmt::format("cannot {} {}: {}", doing, shown(path), shown(error.reason));
}

void fail_file(std::string_view doing, const std::filesystem::path& path, const platform::FileError& error) {
    throw Failure(file_problem(doing, path, error), Failure::Kind::not_done);
}

}  // namespace tool
