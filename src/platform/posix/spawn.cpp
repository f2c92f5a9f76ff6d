#include "platform/posix/spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

#include "platform/posix/os_error.hpp"

namespace platform::posix {

namespace {

constexpr int kResetSignals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU};

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

}  // namespace

const int* reset_signals_begin() { return std::begin(kResetSignals); }
const int* reset_signals_end() { return std::end(kResetSignals); }

std::variant<pid_t, LaunchError> spawn(const ExecArguments& exec, const SpawnOptions& options) {
    SpawnSetup setup;
    int error = 0;
    for (int target = 0; target < 3 && error == 0; ++target) {
        if (options.stdio[target] >= 0)
            error = posix_spawn_file_actions_adddup2(&setup.actions, options.stdio[target], target);
    }
    // Descriptors opened without O_CLOEXEC (by a library, or another thread)
    // must not reach the child either.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : kResetSignals) sigaddset(&defaults, signal_number);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
    if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
    if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (error == 0) error = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (error == 0) error = posix_spawnattr_setflags(&setup.attributes, flags);
    if (error != 0) return os_error("cannot prepare to start " + std::string(exec.path()), error);

    pid_t pid = -1;
    error = posix_spawn(&pid, exec.path(), &setup.actions, &setup.attributes, exec.argv(), exec.envp());
    if (error != 0) return os_error(exec.path(), error);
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

}  // namespace platform::posix
