#include "tool/base/warnings.hpp"

#include <cstdio>

namespace tool {

std::string in_voice(std::string_view text) {
    std::string line(kVoice);
    line += text;
    return line;
}

void warn(std::string_view text) { fmt::print(stderr, "{}{}\n", kVoice, text); }

void write_standard_error(std::string_view text) { fmt::print(stderr, "{}", text); }

void say_last_word(std::string_view text) {
    const std::string line = in_voice(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace tool
