#include "tool/base/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/base/failure.hpp"

namespace tool {

namespace {

// The stream's error flag stays set once a write failed, so a failure is
// never lost between two checks; errno says why when it is still fresh.
std::string reason_for(int error_number) {
    return error_number != 0 ? std::strerror(error_number) : "the write failed";
}

}  // namespace

std::optional<std::string> flush_standard_output() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return reason_for(errno);
    return std::nullopt;
}

void print_line(std::string_view line) {
    errno = 0;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    const int write_error = std::ferror(stdout) ? errno : 0;
    if (auto reason = flush_standard_output())
        throw Failure("vesk: cannot write to standard output: " + (write_error ? reason_for(write_error) : *reason),
                      Failure::Kind::not_done);
}

}  // namespace tool
