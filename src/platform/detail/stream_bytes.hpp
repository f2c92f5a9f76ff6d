#pragma once

// One output stream of a captured run as it is kept, the same on every
// platform: the first bytes up to the capture limit, a count of everything
// read, and the reason when reading failed (the stream then counts as empty).

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/process.hpp"

namespace platform::detail {

class StreamBytes {
public:
    explicit StreamBytes(std::size_t limit) : limit_(limit) {}

    // Keeps what fits under the limit and counts the rest.
    void add(const char* data, std::size_t count) {
        end_.total_bytes += count;
        if (end_.read_error) return;
        const std::size_t room = limit_ - bytes_.size();
        if (count > room) {
            end_.cut = true;
            count = room;
        }
        if (count == 0) return;
        // Grown by doubling as append would, but never past the limit, so a
        // flooding child costs at most the limit in memory.
        if (bytes_.size() + count > bytes_.capacity())
            bytes_.reserve(std::min(limit_, std::max(bytes_.capacity() * 2, bytes_.size() + count)));
        bytes_.append(data, count);
    }

    // Reading failed: what was read so far is dropped, not passed off as the
    // whole stream.
    void fail(std::string reason) {
        if (end_.read_error) return;
        end_.read_error = std::move(reason);
        std::string().swap(bytes_);
    }

    void move_into(std::string& bytes, StreamEnd& end) {
        bytes = std::move(bytes_);
        end = std::move(end_);
    }

private:
    std::size_t limit_;
    std::string bytes_;
    StreamEnd end_;
};

}  // namespace platform::detail
