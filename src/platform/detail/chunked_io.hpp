#pragma once

// Reading an opened regular file to its end within a cap, and writing all of
// a text, the same on every platform: the caller gives a function that reads
// or writes the next chunk with the system's own call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/directory.hpp"

namespace platform::detail {

// "it is N bytes, more than the M allowed".
FileError too_large(std::uint64_t size, std::uint64_t max_bytes);

// `read_chunk(buffer, capacity)` gives the number of bytes read (0 at the
// end) or a FileError. A file reported larger than `max_bytes` is refused
// without a read; one that grows past it while being read, at that point.
template <typename ReadChunk>
FileResult<std::string> read_to_end(std::uint64_t reported_size, std::uint64_t max_bytes, ReadChunk&& read_chunk) {
    if (reported_size > max_bytes) return too_large(reported_size, max_bytes);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(reported_size));
    char buffer[64 * 1024];
    for (;;) {
        const std::variant<std::size_t, FileError> got = read_chunk(buffer, sizeof buffer);
        if (const auto* error = std::get_if<FileError>(&got)) return *error;
        const std::size_t count = std::get<std::size_t>(got);
        if (count == 0) return bytes;
        if (bytes.size() + count > max_bytes) return too_large(bytes.size() + count, max_bytes);
        bytes.append(buffer, count);
    }
}

// `write_chunk(data, size)` gives the number of bytes written or a FileError;
// it is called until all of `bytes` is written.
template <typename WriteChunk>
FileStatus write_fully(std::string_view bytes, WriteChunk&& write_chunk) {
    while (!bytes.empty()) {
        const std::variant<std::size_t, FileError> wrote = write_chunk(bytes.data(), bytes.size());
        if (const auto* error = std::get_if<FileError>(&wrote)) return *error;
        bytes.remove_prefix(std::get<std::size_t>(wrote));
    }
    return std::nullopt;
}

}  // namespace platform::detail
