// A relay root's run of its child: like run_inheriting, and a request to end
// the root (SIGINT, SIGTERM, SIGHUP) is passed on to the child, which then
// ends first, so the root never leaves it running on its own.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "platform/posix/exec_arguments.hpp"
#include "platform/posix/os_error.hpp"
#include "platform/posix/spawn.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The child a signal is passed to; 0 while there is none. Read in the handler.
std::atomic<pid_t> relayed_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void pass_on(int signal_number) {
    const int saved_errno = errno;
    if (const pid_t child = relayed_child.load(); child > 0) ::kill(child, signal_number);
    errno = saved_errno;
}

// The handlers of the passed signals while a child runs, and the previous
// state restored afterwards. A signal this process ignores (a run under
// nohup) stays ignored: the child decides for itself.
class PassSignalsOn {
public:
    PassSignalsOn() {
        sigset_t passed;
        sigemptyset(&passed);
        for (int signal_number : kPassedSignals) sigaddset(&passed, signal_number);
        // Held back until the child's pid is known, so one that arrives while
        // it starts is passed on rather than lost.
        ::pthread_sigmask(SIG_BLOCK, &passed, &previous_mask_);
        struct sigaction action{};
        action.sa_handler = pass_on;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kPassedSignals); ++i) {
            ::sigaction(kPassedSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kPassedSignals[i], &action, nullptr);
        }
    }
    ~PassSignalsOn() {
        relayed_child.store(0);
        for (std::size_t i = 0; i < std::size(kPassedSignals); ++i)
            ::sigaction(kPassedSignals[i], &previous_[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
    PassSignalsOn(const PassSignalsOn&) = delete;
    PassSignalsOn& operator=(const PassSignalsOn&) = delete;

    // From now on the signals go to `child`; those that came meanwhile go now.
    void start_passing_to(pid_t child) {
        relayed_child.store(child);
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }

private:
    sigset_t previous_mask_{};
    struct sigaction previous_[std::size(kPassedSignals)]{};
};

}  // namespace

RelayedOutcome run_relayed(const LaunchRequest& request) {
    auto exec = posix::ExecArguments::make(request);
    if (auto* error = std::get_if<LaunchError>(&exec)) return *error;
    // The child writes to the same streams: what this process buffered comes first.
    std::fflush(nullptr);
    PassSignalsOn passing;
    // The child starts with an empty signal mask and default actions, whatever
    // this process holds back meanwhile.
    posix::SpawnOptions options;
    options.die_with_parent = request.die_with_parent;
    auto started = posix::spawn(std::get<posix::ExecArguments>(exec), options);
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    const pid_t child = std::get<pid_t>(started);
    passing.start_passing_to(child);
    const int status = posix::wait_for_exit(child);
    if (status < 0) return posix::os_error("cannot wait for " + request.program.native(), errno);
    return RelayedEnd{posix::exit_code_of(status), posix::end_signal_of(status)};
}

void end_as_ended_by_signal(int signal_number) {
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // A signal whose default action is not to end (SIGCHLD, say) cannot have
    // ended the child; should one get here, the status still names it.
    ::_exit(128 + signal_number);
}

}  // namespace platform
