#include "store_checks/store_world.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/owned_resources.hpp"

extern char** environ;

namespace store_checks {

using namespace test_support;

// ---------------------------------------------------------------------------
// Child

namespace {

// The environment `request` asks for, built before the fork: after it only
// calls that are safe in a child of a threaded program are made.
std::vector<std::string> environment_of(const platform::LaunchRequest& request) {
    std::map<std::string, std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) entries[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : request.env_removals) entries.erase(name);
    for (const auto& [name, value] : request.env_overrides) entries[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : entries) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

Child::Child(const platform::LaunchRequest& request, const fs::path& output) {
    std::vector<std::string> words{platform::path_to_utf8(request.program)};
    words.insert(words.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_of(request);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = platform::path_to_utf8(request.program);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) fail("cannot open {}: {}", platform::path_to_utf8(output), std::strerror(errno));
    const fs::path input = request.input_file.empty() ? fs::path("/dev/null") : request.input_file;
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    // Without it the child would read this program's own standard input.
    if (in < 0) {
        const int error = errno;
        ::close(out);
        fail("cannot open {} as the input of {}: {}", platform::path_to_utf8(input), program, std::strerror(error));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(in);
    if (pid < 0) fail("cannot start {}: {}", program, std::strerror(errno));
    pid_ = static_cast<platform::ProcessId>(pid);
    // An interrupt of this program ends it too.
    owned::add_process(pid_);
}

Child::~Child() {
    if (pid_ == 0 || ended_) return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    owned::remove_process(pid_);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), ended_(other.ended_), exit_code_(other.exit_code_), signal_(other.signal_) {}

void Child::signal(int signal) const {
    if (pid_ != 0 && !ended_) ::kill(static_cast<pid_t>(pid_), signal);
}

bool Child::wait(std::chrono::milliseconds limit) {
    if (ended_ || pid_ == 0) return ended_;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (done == static_cast<pid_t>(pid_)) {
            if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
            ended_ = true;
            owned::remove_process(pid_);
            return true;
        }
        if (done < 0 && errno != EINTR) {
            // Collected elsewhere: it ended, and how is lost.
            ended_ = true;
            owned::remove_process(pid_);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
}

std::string Child::how_it_ended() const {
    if (!ended_) return "still running";
    if (exit_code_) return fmt::format("exit {}", *exit_code_);
    if (signal_) return fmt::format("killed by signal {}", *signal_);
    return "ended, how unknown (collected elsewhere)";
}

// ---------------------------------------------------------------------------
// Marked processes

namespace {

std::string& mark_entry() {
    static std::string entry;
    return entry;
}

std::string read_proc(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

std::vector<std::pair<pid_t, std::string>> scan_marked() {
    std::vector<std::pair<pid_t, std::string>> found;
    if (mark_entry().empty()) return found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        if (pid == ::getpid()) continue;
        const std::string environment = read_proc(it->path() / "environ");
        std::size_t at = 0;
        bool marked = false;
        while (at < environment.size()) {
            const auto end_at = environment.find('\0', at);
            if (environment.compare(at, end_at - at, mark_entry()) == 0 &&
                (end_at == std::string::npos ? environment.size() - at : end_at - at) == mark_entry().size())
                marked = true;
            if (end_at == std::string::npos) break;
            at = end_at + 1;
        }
        if (!marked) continue;
        std::string command = read_proc(it->path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.emplace_back(pid, fmt::format("{} {}", pid, command));
    }
    return found;
}

}  // namespace

void set_mark(std::string_view value) {
    mark_entry() = fmt::format("{}={}", kMarkName, value);
    ::setenv(std::string(kMarkName).c_str(), std::string(value).c_str(), 1);
}

std::vector<std::string> marked_processes() {
    std::vector<std::string> lines;
    for (auto& [pid, line] : scan_marked()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> end_marked_processes() {
    const auto found = scan_marked();
    std::vector<std::string> lines;
    for (const auto& [pid, line] : found) {
        ::kill(pid, SIGKILL);
        lines.push_back(line);
    }
    for (const auto& [pid, line] : found) {
        // Ours to collect when this program started it; the others are
        // collected by their own parents.
        int status = 0;
        ::waitpid(pid, &status, WNOHANG);
        eventually(
            [pid] {
                return ::kill(pid, 0) != 0 || read_proc(fs::path("/proc") / std::to_string(pid) / "environ").empty();
            },
            10s);
    }
    return lines;
}

}  // namespace store_checks
