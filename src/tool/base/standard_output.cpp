#include "tool/base/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/directory.hpp"
#include "tool/base/failure.hpp"

namespace tool {

namespace {

// Whether print_line has thrown for a write that failed: the failure is said.
bool failure_said = false;

// The stream's error flag stays set once a write failed, so a failure is
// never lost between two checks; errno says why when it is still fresh.
std::string reason_for(int error_number) {
    return error_number != 0 ? std::generic_category().message(error_number) : "the write failed";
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
    if (auto reason = flush_standard_output()) {
        failure_said = true;
        throw Failure("cannot write to standard output: " + (write_error ? reason_for(write_error) : *reason),
                      Failure::Kind::not_done);
    }
}

void print_whole_line(std::string_view line) {
    auto failed = flush_standard_output();
    if (!failed) {
        std::string bytes(line);
        bytes += '\n';
        if (const auto status = platform::write_whole_to_standard_output(bytes)) failed = status->reason;
        // On the disk before the step that counts on it (its mark).
        else if (const auto synced = platform::sync_standard_output())
            failed = synced->reason;
    }
    if (failed) {
        failure_said = true;
        throw Failure("cannot write to standard output: " + *failed, Failure::Kind::not_done);
    }
}

bool output_failure_said() { return failure_said; }

}  // namespace tool
