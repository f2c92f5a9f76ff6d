#include "platform/windows/output_capture.hpp"

#include <bcrypt.h>

#include "platform/windows/os_error.hpp"
#include "platform/windows/owner_only.hpp"

#include <algorithm>
#include <string>

namespace platform::windows {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

// 128 random bits: no other process can know the name in advance, so none
// can connect to the pipe before the child's end does, which would fail the
// launch (the pipe takes one client), or make a pipe of the name first,
// which FIRST_PIPE_INSTANCE refuses to join. Empty when the system gives no
// randomness.
std::wstring unguessable_pipe_name() {
    unsigned char bits[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bits, sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
    std::wstring name = L"\\\\.\\pipe\\vesk-capture-";
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    for (const unsigned char bit : bits) {
        name += kHex[bit >> 4];
        name += kHex[bit & 0xF];
    }
    return name;
}

}  // namespace

DWORD OutputCapture::create() {
    const std::wstring name = unguessable_pipe_name();
    if (name.empty()) return ERROR_GEN_FAILURE;
    // FIRST_PIPE_INSTANCE: fail rather than join a pipe someone else made
    // under this name; one instance only, and no clients from other machines.
    // Only this user may open it: the default would let others read it.
    SECURITY_ATTRIBUTES private_pipe{sizeof private_pipe, OwnerOnly::descriptor(), FALSE};
    ours_.reset(CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                 kPipeBuffer, 0, &private_pipe));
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
