#pragma once

// One output stream of a child, captured through a pipe that this process
// reads with overlapped I/O. Anonymous pipes cannot be read that way, so each
// stream is a named pipe with a unique name: its reading end (ours) is
// overlapped, its writing end (the child's) an ordinary inheritable handle.
// Overlapped reads let one thread wait on both streams, the child and a
// deadline at once, and give up on a stream at any moment.

#include <windows.h>

#include <cstddef>
#include <string>

#include "platform/detail/stream_bytes.hpp"
#include "platform/process.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform::windows {

class OutputCapture {
public:
    // Keeps at most `limit` bytes; the rest is read and counted.
    explicit OutputCapture(std::size_t limit) : bytes_(limit) {}
    // Makes the pipe: ERROR_SUCCESS, or the system's error code.
    DWORD create();

    // Not movable: a pending read refers to this object's OVERLAPPED and buffer.
    OutputCapture(OutputCapture&&) = delete;
    OutputCapture& operator=(OutputCapture&&) = delete;
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    ~OutputCapture();

    // The inheritable writing end for the child. Closed by close_child_end once
    // the child has its copy, so the stream ends when the child's tree is done.
    HANDLE child_end() const { return child_end_.get(); }
    void close_child_end() { child_end_.reset(); }

    // Starts the first read. False when the stream has already ended.
    bool start();
    bool open() const { return open_; }
    // Signalled when the pending read has finished.
    HANDLE event() const { return event_.get(); }
    bool ready() const { return pending_ && HasOverlappedIoCompleted(&overlapped_); }
    // Takes what the finished read gave and starts the next one. At the end of
    // the stream the stream is closed; when reading fails too, and then it
    // counts as empty.
    void on_event();
    // Cancels the pending read and closes the stream.
    void give_up();
    // Gives up on the stream because watching it failed; it counts as empty.
    void fail(std::string reason);

    void move_into(std::string& bytes, StreamEnd& end) { bytes_.move_into(bytes, end); }

private:
    static constexpr std::size_t kReadChunk = 64 * 1024;

    void read_next();
    void finish_pending_read(bool wait);
    void close_on(DWORD error);

    UniqueHandle ours_;
    UniqueHandle child_end_;
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    bool open_ = false;
    bool pending_ = false;
    char buffer_[kReadChunk];
    detail::StreamBytes bytes_;
};

}  // namespace platform::windows
