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
// It makes them straight to the kernel, not through the C library's wrappers:
// a sanitizer intercepts those and keeps its books in the memory the child
// shares (ThreadSanitizer then reports races that are not there, or ends
// the program), as glibc's own posix_spawn calls the kernel directly here.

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

// What runs in the child before the exec is never instrumented: a sanitizer's
// bookkeeping there would be done on our memory, for our thread.
#define VESK_CHILD_SIDE __attribute__((no_sanitize("address", "thread")))

VESK_CHILD_SIDE bool is_reset_signal(int signal_number) {
    for (const int reset : kResetSignals)
        if (reset == signal_number) return true;
    return false;
}

// The system calls the child makes, each straight to the kernel; -1 and errno
// on failure, as syscall(2) reports it.
namespace kernel {

// The kernel's struct sigaction, not the C library's (whose mask is larger).
struct SignalAction {
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    unsigned long mask = 0;
};
// The size of the kernel's signal set, which rt_sigaction and rt_sigprocmask take.
constexpr long kSignalSetSize = sizeof(unsigned long);

VESK_CHILD_SIDE long signal_action(int signal_number, const SignalAction* action, SignalAction* old) {
    return ::syscall(SYS_rt_sigaction, signal_number, action, old, kSignalSetSize);
}

[[noreturn]] VESK_CHILD_SIDE void exit_now(int code) {
    ::syscall(SYS_exit_group, code);
    __builtin_unreachable();
}

}  // namespace kernel

VESK_CHILD_SIDE void reset_signal_dispositions() {
    kernel::SignalAction current;
    const kernel::SignalAction default_action;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        if (kernel::signal_action(signal_number, nullptr, &current) != 0) continue;
        const bool has_handler = current.handler != SIG_DFL && current.handler != SIG_IGN;
        if (has_handler || is_reset_signal(signal_number))
            kernel::signal_action(signal_number, &default_action, nullptr);
    }
}

VESK_CHILD_SIDE void close_descriptors_from_3(int descriptor_limit) {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    for (int fd = 3; fd < descriptor_limit; ++fd) ::syscall(SYS_close, fd);
}

// The child's side, up to the exec. Returns (the child then exits) only when
// a step failed, with that step's errno in plan.error.
VESK_CHILD_SIDE int child_main(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    reset_signal_dispositions();
    if (plan.own_process_group && ::syscall(SYS_setpgid, 0, 0) != 0) {
        plan.error = errno;
        kernel::exit_now(127);
    }
    if (plan.die_with_parent) {
        if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
            plan.error = errno;
            kernel::exit_now(127);
        }
        // The parent may have ended before the signal was armed; then nobody
        // would ever send it, and the child must not start at all.
        if (::syscall(SYS_getppid) != plan.parent) kernel::exit_now(127);
    }
    for (int target = 0; target < 3; ++target) {
        const int source = plan.stdio[target];
        if (source < 0) continue;
        // dup3 onto itself is refused and would keep the close-on-exec flag;
        // the pipes are above 2, so this is only for a caller passing its own
        // standard stream.
        const long done = source == target ? ::syscall(SYS_fcntl, target, F_SETFD, 0)
                                           : ::syscall(SYS_dup3, source, target, 0);
        if (done < 0) {
            plan.error = errno;
            kernel::exit_now(127);
        }
    }
    // Descriptors opened without O_CLOEXEC (by a library, or another thread)
    // must not reach the child either.
    close_descriptors_from_3(plan.descriptor_limit);
    const unsigned long no_signals = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, kernel::kSignalSetSize);
    ::syscall(SYS_execve, plan.exec->path(), plan.exec->argv(), plan.exec->envp());
    plan.error = errno;
    kernel::exit_now(127);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer takes every clone for a fork and runs its after-fork step in
// the child, which with CLONE_VM rewrites the parent's own records: it then
// reports races that are not there and dies when the parent starts a thread.
// glibc's __clone is the same function without the interception.
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);
constexpr auto clone_sharing_memory = __clone;
#else
constexpr auto clone_sharing_memory = ::clone;
#endif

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
        pid = clone_sharing_memory(child_main, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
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
