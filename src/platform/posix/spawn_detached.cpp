// Starting a background process that outlives its starter and holds nothing of
// it: its own session, the null device as input, a log file as output.
//
// It is started through an intermediate child that exits at once (the classic
// double fork), so the process is adopted by init and never stays a zombie of
// ours, whether or not the caller lives on. Between fork and exec only
// async-signal-safe calls are made: everything is prepared before the fork.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/above_stdio.hpp"
#include "platform/posix/exec_arguments.hpp"
#include "platform/posix/os_error.hpp"
#include "platform/posix/spawn.hpp"
#include "platform/posix/unique_fd.hpp"
#include "platform/process.hpp"

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace platform {

namespace {

using posix::UniqueFd;

// What the two children report through the close-on-exec pipe. Each report is
// written whole in one write (well below PIPE_BUF), so reports never interleave.
enum class ReportKind : int { started_pid, fork_failed, setup_failed, exec_failed };
struct Report {
    ReportKind kind;
    int value;
};

void send(int fd, ReportKind kind, int value) {
    const Report report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor from `first` up, except `keep`.
void close_from(int first, int keep, long fallback_limit) {
#ifdef SYS_close_range
    bool closed = true;
    if (keep > first) closed = ::syscall(SYS_close_range, first, keep - 1, 0) == 0;
    if (closed) closed = ::syscall(SYS_close_range, keep >= first ? keep + 1 : first, ~0U, 0) == 0;
    if (closed) return;
#endif
    for (int fd = first; fd < fallback_limit; ++fd)
        if (fd != keep) ::close(fd);
}

// Runs in the grandchild; returns only when something failed.
[[noreturn]] void become_detached(const posix::ExecArguments& exec, int null_fd, int log_fd, int report_fd,
                                  long fd_limit) {
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    for (const int* signal_number = posix::reset_signals_begin(); signal_number != posix::reset_signals_end();
         ++signal_number)
        ::sigaction(*signal_number, &default_action, nullptr);

    if (::setsid() < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) {
        send(report_fd, ReportKind::setup_failed, errno);
        ::_exit(127);
    }
    // The report pipe is close-on-exec: it stays open until the exec succeeds.
    close_from(3, report_fd, fd_limit);
    ::execve(exec.path(), exec.argv(), exec.envp());
    send(report_fd, ReportKind::exec_failed, errno);
    ::_exit(127);
}

}  // namespace

std::variant<ProcessId, LaunchError> spawn_detached(const LaunchRequest& request,
                                                    const std::filesystem::path& log_file) {
    auto exec = posix::ExecArguments::make(request);
    if (auto* error = std::get_if<LaunchError>(&exec)) return *error;
    const auto& arguments = std::get<posix::ExecArguments>(exec);

    const UniqueFd null_fd = posix::open_above_stdio("/dev/null", O_RDONLY);
    if (!null_fd) return posix::os_error("cannot open /dev/null", errno);
    const UniqueFd log_fd = posix::open_above_stdio(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT);
    if (!log_fd) return posix::os_error("cannot open log file " + log_file.native(), errno);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return posix::os_error("cannot create a pipe for " + request.program.native(), errno);
    UniqueFd report_read(ends[0]);
    UniqueFd report_write(ends[1]);
    const long fd_limit = ::sysconf(_SC_OPEN_MAX);

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return posix::os_error("cannot start " + request.program.native(), errno);
    if (intermediate == 0) {
        const pid_t detached = ::fork();
        if (detached == 0) become_detached(arguments, null_fd.get(), log_fd.get(), report_write.get(), fd_limit);
        if (detached < 0)
            send(report_write.get(), ReportKind::fork_failed, errno);
        else
            send(report_write.get(), ReportKind::started_pid, detached);
        ::_exit(0);
    }

    report_write.reset();
    posix::wait_for_exit(intermediate);
    // The pipe ends when the intermediate has exited and the grandchild has
    // either exec'd (close-on-exec) or exited after reporting why it failed.
    std::optional<pid_t> started;
    std::optional<Report> failure;
    Report report{};
    for (;;) {
        const ssize_t count = ::read(report_read.get(), &report, sizeof report);
        if (count < 0 && errno == EINTR) continue;
        if (count != static_cast<ssize_t>(sizeof report)) break;
        if (report.kind == ReportKind::started_pid)
            started = report.value;
        else
            failure = report;
    }
    if (failure) {
        const char* step = failure->kind == ReportKind::fork_failed    ? "cannot start "
                           : failure->kind == ReportKind::setup_failed ? "cannot detach "
                                                                       : "";
        return posix::os_error(step + request.program.native(), failure->value);
    }
    if (!started) return LaunchError{"cannot start " + request.program.native() + ": the starting process ended early"};
    return static_cast<ProcessId>(*started);
}

}  // namespace platform
