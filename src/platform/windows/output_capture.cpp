#include "platform/windows/output_capture.hpp"

#include "platform/windows/os_error.hpp"

#include <algorithm>
#include <atomic>
#include <string>

namespace platform::windows {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

// Unique within this machine: the process id keeps names apart between
// processes, the counter between pipes of one process.
std::wstring unique_pipe_name() {
    static std::atomic<unsigned long long> counter{0};
    return L"\\\\.\\pipe\\vesk-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
}

}  // namespace

DWORD OutputCapture::create() {
    const std::wstring name = unique_pipe_name();
    // FIRST_PIPE_INSTANCE: fail rather than join a pipe someone else made
    // under this name; one instance only, and no clients from other machines.
    ours_.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBuffer, 0, nullptr));
    if (!ours_) return GetLastError();
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // FILE_READ_ATTRIBUTES lets the child ask what kind of handle it has.
    child_end_.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_end_) return GetLastError();
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return GetLastError();
    overlapped_.hEvent = event_.get();
    return ERROR_SUCCESS;
}

OutputCapture::~OutputCapture() { give_up(); }

bool OutputCapture::start() {
    open_ = true;
    read_next();
    return open_;
}

void OutputCapture::read_next() {
    // A read that finishes at once signals the event too, so it is taken in
    // on_event like one that finishes later.
    if (ReadFile(ours_.get(), buffer_, static_cast<DWORD>(kReadChunk), nullptr, &overlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
        return;
    }
    close_on(GetLastError());
}

// ERROR_BROKEN_PIPE: every writing end is closed, the stream's end. A read we
// cancelled ourselves (give_up) is no failure either; any other error is.
void OutputCapture::close_on(DWORD error) {
    if (error != ERROR_BROKEN_PIPE && error != ERROR_OPERATION_ABORTED)
        bytes_.fail("reading it failed: " + error_text(error));
    open_ = false;
    ours_.reset();
}

void OutputCapture::finish_pending_read(bool wait) {
    DWORD count = 0;
    const bool ok = GetOverlappedResult(ours_.get(), &overlapped_, &count, wait ? TRUE : FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    pending_ = false;
    if (ok) {
        bytes_.add(buffer_, count);
        return;
    }
    close_on(error);
}

void OutputCapture::on_event() {
    if (!pending_) return;
    finish_pending_read(false);
    if (open_) read_next();
}

void OutputCapture::give_up() {
    if (pending_) {
        // The read refers to this object; it must be over before the object is.
        CancelIoEx(ours_.get(), &overlapped_);
        finish_pending_read(true);
    }
    open_ = false;
    ours_.reset();
}

void OutputCapture::fail(std::string reason) {
    give_up();
    bytes_.fail(std::move(reason));
}

}  // namespace platform::windows
