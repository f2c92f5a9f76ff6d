// The signal handler only writes the signal's number into a pipe (the one
// async-signal-safe thing it needs); a watcher thread reads it, runs the
// cleanup and re-raises the signal.

#include "platform/termination_request.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process.hpp"

namespace platform {

namespace {

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};

int g_wake_write = -1;  // written once, before any handler is installed

void on_signal(int signal_number) {
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    // A full pipe means a request is already pending; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_wake_write, &number, 1);
    errno = saved_errno;
}

volatile sig_atomic_t g_requested = 0;

void note_request(int) { g_requested = 1; }

// Installs `handler` for every signal in kHandled.
void handle_all(void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restarted, so a write or a wait in progress finishes rather than fails.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : kHandled) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void note_termination_requests() { handle_all(note_request); }

bool termination_requested() { return g_requested != 0; }

void on_termination_request(std::function<void()> cleanup) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;  // no watcher: the signals keep their default action
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    g_wake_write = ends[1];
    const int wake_read = ends[0];

    std::thread([wake_read, cleanup = std::move(cleanup)] {
        unsigned char number = 0;
        for (;;) {
            const ssize_t got = ::read(wake_read, &number, 1);
            if (got == 1) break;
            if (got < 0 && errno == EINTR) continue;
            return;  // cannot happen while the write end stays open
        }
        cleanup();
        end_as_ended_by_signal(number);
    }).detach();

    handle_all(on_signal);
}

}  // namespace platform
