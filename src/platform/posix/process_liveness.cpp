// Telling whether a process exists, which instance it is, and ending it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/detail/kill_timing.hpp"
#include "platform/posix/pidfd.hpp"
#include "platform/process.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

namespace {

// pid_t is signed: a large ProcessId would become a negative pid_t, which
// kill() reads as a process group, and -1 as every process there is.
bool representable(ProcessId pid) { return pid > 0 && pid <= static_cast<ProcessId>(INT_MAX); }

std::optional<std::string> read_stat_line(ProcessId pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return std::nullopt;
    return line;
}

// The fields after the command name, which may itself hold spaces and ")":
// the first of them is field 3 of proc(5) (the state).
std::optional<std::string> fields_after_name(ProcessId pid) {
    auto line = read_stat_line(pid);
    if (!line) return std::nullopt;
    const auto close = line->rfind(')');
    if (close == std::string::npos || close + 2 > line->size()) return std::nullopt;
    return line->substr(close + 2);
}

// An ended process that its parent has not reaped yet still answers kill(),
// but it runs no more and holds nothing.
bool is_zombie(ProcessId pid) {
    const auto fields = fields_after_name(pid);
    return fields && !fields->empty() && ((*fields)[0] == 'Z' || (*fields)[0] == 'X');
}

// Collects `pid` when it is our own ended child, so it does not linger as a zombie.
void reap_if_own_child(ProcessId pid) {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) < 0 && errno == EINTR) {
    }
}

const std::string& boot_id() {
    static const std::string id = [] {
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(file, text);
        return text;
    }();
    return id;
}

// Waits until `pid` is gone or `timeout` has passed.
void wait_gone(ProcessId pid, int pidfd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        reap_if_own_child(pid);
        if (!pid_alive(pid)) return;
        const int left = posix::poll_timeout_until(deadline);
        if (left == 0) return;
        if (pidfd >= 0) {
            if (!posix::wait_readable(pidfd, std::chrono::milliseconds(left))) return;
        } else {
            std::this_thread::sleep_for(std::min(posix::kFallbackSlice, std::chrono::milliseconds(left)));
        }
    }
}

}  // namespace

bool pid_alive(ProcessId pid) {
    if (!representable(pid)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    return !is_zombie(pid);
}

std::optional<std::string> process_identity(ProcessId pid) {
    if (!representable(pid)) return std::nullopt;
    const auto fields = fields_after_name(pid);
    // A zombie has ended: it is no longer the process a record names, however
    // long its parent takes to collect it.
    if (!fields || fields->empty() || (*fields)[0] == 'Z' || (*fields)[0] == 'X') return std::nullopt;
    // starttime is field 22: the 20th after the name.
    std::istringstream stream(*fields);
    std::string field;
    for (int index = 3; index <= 22; ++index)
        if (!(stream >> field)) return std::nullopt;
    // Start times count from boot in clock ticks; the boot id keeps a record
    // written before a restart from matching a new process that got the same
    // id and tick. The id itself makes the text name one process on its own.
    return boot_id() + ":" + std::to_string(pid) + ":" + field;
}

bool terminate_process(ProcessId pid, std::chrono::milliseconds grace, TerminateReach reach) {
    if (!representable(pid)) return true;
    reap_if_own_child(pid);
    const posix::UniqueFd pidfd = posix::open_pidfd(static_cast<pid_t>(pid));
    if (!pid_alive(pid)) return true;
    // A group leader (such as a detached process, which leads its own session)
    // is ended together with everything it started, when the caller says the
    // group is its to end.
    const bool leads_group = reach == TerminateReach::its_group &&
                             ::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid);
    const pid_t target = leads_group ? -static_cast<pid_t>(pid) : static_cast<pid_t>(pid);
    ::kill(target, SIGTERM);
    wait_gone(pid, pidfd.get(), grace);
    // Members of the group that outlived a leader that did end are killed too.
    if (leads_group || pid_alive(pid)) ::kill(target, SIGKILL);
    wait_gone(pid, pidfd.get(), kWaitAfterKill);
    return !pid_alive(pid);
}

ProcessImage process_image(ProcessId pid) {
    ProcessImage image;
    if (!representable(pid)) return image;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Empty for a zombie or a kernel thread: nothing to tell.
    if (cmdline && !all.empty()) {
        std::vector<std::string> arguments;
        std::size_t start = 0;
        while (start < all.size()) {
            const auto end = all.find('\0', start);
            arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        image.arguments = std::move(arguments);
    }
    std::error_code error;
    auto executable = std::filesystem::read_symlink(dir + "/exe", error);
    if (!error) image.executable = std::move(executable);
    return image;
}

ProcessId current_pid() { return static_cast<ProcessId>(::getpid()); }

std::optional<std::filesystem::path> current_exe() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
