/*
 * Writes whole files by staging the bytes under a unique hidden name and renaming the result over
 * the destination. Failures are thrown as filesystem errors built from errno or from the rename's
 * own code, after an attempt to remove the staged file.
 */
#include "tool/perch/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_write_error(const char* what, const fs::path& path, std::error_code error) {
    throw fs::filesystem_error(what, path, error);
}

std::error_code last_io_error() {
    // Streams leave errno as the failing system call set it; fall back to a
    // generic I/O error when it did not.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

std::string unique_name_part() {
    static std::atomic<unsigned> counter{0};
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The time is padded to 20 digits so that names sort as text in time order: a 19-digit count
    // gets one leading zero. The counter separates calls that read the same time within one
    // process.
    return fmt::format("{:020}-{}-{}", nanos, platform::current_pid(), counter++);
}

void write_file_atomically(const fs::path& destination, std::string_view bytes) {
    // A bare file name has an empty parent path, which puts the temporary file in the current
    // directory, still beside its destination.
    write_file_atomically(destination, bytes, destination.parent_path());
}

void write_file_atomically(const fs::path& destination, std::string_view bytes, const fs::path& staging_dir) {
    const fs::path temporary =
        staging_dir / platform::path_from_utf8("." + platform::path_to_utf8(destination.filename()) + "." +
                                               unique_name_part() + ".tmp");
    {
        // Cleared so that last_io_error cannot report a code left by some earlier call.
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw_write_error("cannot create file", temporary, last_io_error());
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk may show only now; the check must come after
        // it and before the rename.
        out.close();
        if (!out) {
            // Taken before the removal below, which may change errno.
            const auto error = last_io_error();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw_write_error("cannot write file", temporary, error);
        }
    }
    std::error_code error;
    fs::rename(temporary, destination, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw_write_error("cannot move file into place", destination, error);
    }
}

void touch_file(const fs::path& path) {
    errno = 0;
    // Append mode creates a missing file but does not truncate one that has content.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw_write_error("cannot create file", path, last_io_error());
}

}  // namespace tool
