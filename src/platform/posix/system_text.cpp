#include <cstdio>
#include <cstdlib>

#include "platform/system_text.hpp"

namespace platform {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> get_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void remove_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

// POSIX paths are byte strings; this program treats them as UTF-8.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::optional<std::size_t> read_standard_input(char* buffer, std::size_t capacity) {
    const std::size_t count = std::fread(buffer, 1, capacity, stdin);
    if (count < capacity && std::ferror(stdin)) return std::nullopt;
    return count;
}

}  // namespace platform
