// Starting programs and waiting for them on POSIX: captured runs with a time
// limit, runs that share this process's streams, and exec.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/detail/captured_run_registry.hpp"
#include "platform/detail/deadline.hpp"
#include "platform/detail/kill_timing.hpp"
#include "platform/detail/stream_bytes.hpp"
#include "platform/posix/above_stdio.hpp"
#include "platform/posix/exec_arguments.hpp"
#include "platform/posix/os_error.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/posix/spawn.hpp"
#include "platform/posix/unique_fd.hpp"
#include "platform/process.hpp"

#ifdef __linux__
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

namespace {

using posix::UniqueFd;

constexpr std::size_t kReadChunk = 64 * 1024;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends above the standard three, so that placing the pipes on 0, 1 and
// 2 in the child cannot overwrite one of them with another.
std::optional<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    if (!posix::lift_above_stdio(pipe.read) || !posix::lift_above_stdio(pipe.write)) return std::nullopt;
    return pipe;
}

// One output stream drained into what the run keeps of it.
class Capture {
public:
    Capture(UniqueFd fd, std::size_t limit) : fd_(std::move(fd)), bytes_(limit) {}

    bool open() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Reads what is there. At the end of the stream the descriptor is closed;
    // a stream whose reading fails ends there too and counts as empty.
    void read_some() {
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
            if (count > 0) {
                bytes_.add(buffer, static_cast<std::size_t>(count));
                return;
            }
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                const int error = errno;
                fail(std::string("reading it failed: ") + std::strerror(error));
            }
            fd_.reset();
            return;
        }
    }

    // Gives up on the stream with `reason`; it counts as empty.
    void fail(std::string reason) {
        bytes_.fail(std::move(reason));
        fd_.reset();
    }

    void move_into(std::string& bytes, StreamEnd& end) { bytes_.move_into(bytes, end); }

private:
    UniqueFd fd_;
    StreamBytes bytes_;
};

// Whether our child has ended, asked without reaping it: until it is reaped
// its pid, and so its process group id, cannot be given to another process,
// which keeps signalling the group safe.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
        if (errno != EINTR) return true;  // not ours to wait for any more: nothing left to watch
    }
}

// Drains both streams until both end or `deadline` passes, watching `pid` for
// its end as well when `exited` is given (false while it still runs). Should
// poll itself fail, the streams still open count as failed and the child is
// watched without it from then on.
void drain(Capture (&streams)[2], pid_t pid, int pidfd, bool* exited,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        if (exited && !*exited) *exited = has_exited(pid);
        const bool streams_open = streams[0].open() || streams[1].open();
        if (!streams_open && (!exited || *exited)) return;

        int timeout = -1;
        if (deadline) {
            timeout = posix::poll_timeout_until(*deadline);
            if (timeout == 0) return;
        }
        pollfd entries[3];
        nfds_t count = 0;
        for (const auto& stream : streams)
            if (stream.open()) entries[count++] = pollfd{stream.fd(), POLLIN, 0};
        if (exited && !*exited) {
            if (pidfd >= 0) {
                entries[count++] = pollfd{pidfd, POLLIN, 0};
            } else if (!streams_open) {
                const int slice = static_cast<int>(posix::kFallbackSlice.count());
                timeout = timeout < 0 ? slice : std::min(timeout, slice);
            }
        }
        if (count == 0) {
            // Only the child's end to wait for, by looking again after a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
            continue;
        }
        if (::poll(entries, count, timeout) < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            const std::string reason = std::string("waiting for its output failed: ") + std::strerror(error);
            for (auto& stream : streams)
                if (stream.open()) stream.fail(reason);
            pidfd = -1;
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (entries[i].revents == 0) continue;
            for (auto& stream : streams)
                if (stream.open() && stream.fd() == entries[i].fd) stream.read_some();
        }
    }
}

#ifdef __linux__
void mark_descriptors_close_on_exec_by_listing() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return;
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(listing);
}
#endif

// Every descriptor above the standard three closes at the coming exec, also
// those opened without O_CLOEXEC. Should exec fail, they all stay usable.
void mark_descriptors_close_on_exec() {
#ifdef __linux__
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    mark_descriptors_close_on_exec_by_listing();
#else
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
#endif
}

}  // namespace

RunOutcome run_captured(const LaunchRequest& request) {
    auto exec = posix::ExecArguments::make(request);
    if (auto* error = std::get_if<LaunchError>(&exec)) return *error;
    const auto& arguments = std::get<posix::ExecArguments>(exec);

    auto output = make_pipe();
    auto errors = output ? make_pipe() : std::nullopt;
    if (!errors) return posix::os_error("cannot create pipes for " + request.program.native(), errno);
    // Standard input is the input file, or else a pipe whose writing end is
    // closed at once: the child reads the end of input and never waits for more.
    UniqueFd child_input;
    if (!request.input_file.empty()) {
        child_input = posix::open_above_stdio(request.input_file.c_str(), O_RDONLY | O_NOCTTY);
        if (!child_input) return posix::os_error("cannot open the input file " + request.input_file.native(), errno);
    } else {
        auto input = make_pipe();
        if (!input) return posix::os_error("cannot create pipes for " + request.program.native(), errno);
        child_input = std::move(input->read);
    }

    posix::SpawnOptions options;
    options.stdio = {child_input.get(), output->write.get(), errors->write.get()};
    options.own_process_group = true;
    options.die_with_parent = true;
    auto started = posix::spawn(arguments, options);
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    const pid_t pid = std::get<pid_t>(started);
    // The program may be ending on an interrupt: then this tree goes at once.
    auto& registry = CapturedRunRegistry::instance();
    if (!registry.add(static_cast<CapturedRunRegistry::Tree>(pid))) ::kill(-pid, SIGKILL);

    // Closing our copies of the child's ends lets its output streams end when
    // the child's tree is done with them.
    child_input.reset();
    output->write.reset();
    errors->write.reset();

    const UniqueFd pidfd = posix::open_pidfd(pid);
    Capture streams[2] = {Capture(std::move(output->read), request.capture_limit),
                          Capture(std::move(errors->read), request.capture_limit)};
    const auto deadline = deadline_after(request.time_limit);

    // Forgets the tree, then reaps the child: once reaped, its pid may name
    // another process, which the registry must then never signal.
    const auto reap = [&] {
        registry.remove(static_cast<CapturedRunRegistry::Tree>(pid));
        return posix::wait_for_exit(pid);
    };
    bool exited = false;
    drain(streams, pid, pidfd.get(), &exited, deadline);
    RunResult result;
    bool held[2] = {false, false};
    if (!exited || streams[0].open() || streams[1].open()) {
        // The limit ran out. A stream still open with the child gone is held
        // by a process it left behind.
        for (int i = 0; i < 2; ++i) held[i] = exited && streams[i].open();
        // The child is not reaped yet, so `pid` still names its group and
        // cannot have been given to another process.
        ::kill(-pid, SIGKILL);
        result.killed_at_limit = true;
        result.child_killed_at_limit = !exited;
        drain(streams, pid, -1, nullptr, std::chrono::steady_clock::now() + kStreamGraceAfterKill);
        for (int i = 0; i < 2; ++i) held[i] = held[i] || streams[i].open();
        result.stream_still_held = streams[0].open() || streams[1].open();
    }
    const int status = reap();
    if (status >= 0) {
        result.exit_code = posix::exit_code_of(status);
        result.end_signal = posix::end_signal_of(status);
    }
    streams[0].move_into(result.stdout_bytes, result.stdout_end);
    streams[1].move_into(result.stderr_bytes, result.stderr_end);
    result.stdout_end.held_after_child_ended = held[0];
    result.stderr_end.held_after_child_ended = held[1];
    return result;
}

InheritedOutcome run_inheriting(const LaunchRequest& request) {
    auto exec = posix::ExecArguments::make(request);
    if (auto* error = std::get_if<LaunchError>(&exec)) return *error;
    posix::SpawnOptions options;
    options.die_with_parent = request.die_with_parent;
    auto started = posix::spawn(std::get<posix::ExecArguments>(exec), options);
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    const int status = posix::wait_for_exit(std::get<pid_t>(started));
    if (status < 0) return posix::os_error("cannot wait for " + request.program.native(), errno);
    return posix::exit_code_of(status);
}

void kill_captured_runs_for_exit() {
    const auto killed = CapturedRunRegistry::instance().kill_all_for_exit(
        [](CapturedRunRegistry::Tree tree) { ::kill(-static_cast<pid_t>(tree), SIGKILL); });
    // SIGKILL takes effect a moment later: until the trees are gone they may
    // still write, say into a directory the caller is about to remove. Each
    // leader is reaped by the thread running its capture, which wakes when it
    // dies; then the group is empty.
    const auto deadline = std::chrono::steady_clock::now() + kWaitAfterKill;
    for (const auto tree : killed) {
        while (::kill(-static_cast<pid_t>(tree), 0) == 0 && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, static_cast<int>(posix::kFallbackSlice.count()));
    }
}

void use_default_child_signal() { ::signal(SIGCHLD, SIG_DFL); }

void use_binary_standard_streams() {}

LaunchError replace_process(const LaunchRequest& request) {
    auto exec = posix::ExecArguments::make(request);
    if (auto* error = std::get_if<LaunchError>(&exec)) return *error;
    const auto& arguments = std::get<posix::ExecArguments>(exec);
    // Output still sitting in stdio buffers would vanish with this image.
    std::fflush(nullptr);
    mark_descriptors_close_on_exec();
    ::execve(arguments.path(), arguments.argv(), arguments.envp());
    return posix::os_error(request.program.native(), errno);
}

}  // namespace platform
