// Starting a child the way glibc's posix_spawn does (clone sharing our memory,
// this thread suspended until the child has exec'd or failed), with one step
// posix_spawn cannot take: the parent-death signal, which must be set in the
// child itself between the clone and the exec.
//
// The child runs on a stack of its own in our address space, so between the
// clone and the exec it makes only system calls: no allocation, no lock, no
// stdio. Every signal is blocked across the clone, and the child sets every
// signal that has a handler here back to its default before it unblocks any,
// so no handler of ours can ever run in the child (it would run on our memory).

#include "platform/posix/spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

#include "platform/posix/os_error.hpp"

#ifndef __linux__
#error "the POSIX process layer starts children with Linux's clone"
#endif

namespace platform::posix {

namespace {

constexpr int kResetSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGHUP,  SIGTERM, SIGCHLD,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU};

// Enough for the few system calls the child makes, with room for a sanitizer's
// interceptors around them.
constexpr std::size_t kChildStackSize = 128 * 1024;

// Everything the child needs, prepared before the clone. `error` is the one
// thing the child writes back: the errno of the step that failed.
struct ChildPlan {
    const ExecArguments* exec = nullptr;
    std::array<int, 3> stdio = {-1, -1, -1};
    bool own_process_group = false;
    bool die_with_parent = false;
    pid_t parent = 0;
    int descriptor_limit = 0;  // for closing descriptors where close_range is missing
    int error = 0;
};

bool is_reset_signal(int signal_number) {
    for (const int reset : kResetSignals)
        if (reset == signal_number) return true;
    return false;
}

void reset_signal_dispositions() {
    struct sigaction current{};
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;  // reserved by the C library
        const bool has_handler = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (has_handler || is_reset_signal(signal_number)) ::sigaction(signal_number, &default_action, nullptr);
    }
}

void close_descriptors_from_3(int descriptor_limit) {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    for (int fd = 3; fd < descriptor_limit; ++fd) ::close(fd);
}

// The child's side, up to the exec. Returns (the child then exits) only when
// a step failed, with that step's errno in plan.error.
__attribute__((no_sanitize("address"))) int child_main(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    reset_signal_dispositions();
    if (plan.own_process_group && ::setpgid(0, 0) != 0) {
        plan.error = errno;
        ::_exit(127);
    }
    if (plan.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            plan.error = errno;
            ::_exit(127);
        }
        // The parent may have ended before the signal was armed; then nobody
        // would ever send it, and the child must not start at all.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        const int source = plan.stdio[target];
        if (source < 0) continue;
        // dup2 onto itself would keep the close-on-exec flag; the pipes are
        // above 2, so this is only for a caller passing its own standard stream.
        const int done = source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target);
        if (done < 0) {
            plan.error = errno;
            ::_exit(127);
        }
    }
    // Descriptors opened without O_CLOEXEC (by a library, or another thread)
    // must not reach the child either.
    close_descriptors_from_3(plan.descriptor_limit);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(plan.exec->path(), plan.exec->argv(), plan.exec->envp());
    plan.error = errno;
    ::_exit(127);
}

// The child's stack, unmapped when the spawn is over (the child has exec'd or exited by then).
class ChildStack {
public:
    ChildStack() {
        void* memory =
            ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory != MAP_FAILED) base_ = static_cast<char*>(memory);
    }
    ~ChildStack() {
        if (base_) ::munmap(base_, kChildStackSize);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    bool ok() const { return base_ != nullptr; }
    void* top() const { return base_ + kChildStackSize; }  // the stack grows down

private:
    char* base_ = nullptr;
};

// Blocks every signal in this thread for as long as it lives.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

int descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20)
        return 1 << 16;
    return static_cast<int>(limit.rlim_cur);
}

}  // namespace

const int* reset_signals_begin() { return std::begin(kResetSignals); }
const int* reset_signals_end() { return std::end(kResetSignals); }

std::variant<pid_t, LaunchError> spawn(const ExecArguments& exec, const SpawnOptions& options) {
    ChildPlan plan;
    plan.exec = &exec;
    plan.stdio = options.stdio;
    plan.own_process_group = options.own_process_group;
    plan.die_with_parent = options.die_with_parent;
    plan.parent = ::getpid();
    plan.descriptor_limit = descriptor_limit();

    const ChildStack stack;
    if (!stack.ok()) return os_error("cannot prepare to start " + std::string(exec.path()), errno);
    pid_t pid = -1;
    int clone_error = 0;
    {
        const AllSignalsBlocked blocked;
        // CLONE_VFORK: this thread waits here until the child has exec'd or exited.
        pid = ::clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
        if (pid < 0) clone_error = errno;
    }
    if (pid < 0) return os_error("cannot start " + std::string(exec.path()), clone_error);
    if (plan.error != 0) {
        wait_for_exit(pid);
        return os_error(exec.path(), plan.error);
    }
    return pid;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::optional<int> exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}

std::optional<int> end_signal_of(int wait_status) {
    if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status);
    return std::nullopt;
}

}  // namespace platform::posix
