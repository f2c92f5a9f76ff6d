#include "store_checks/orderings_party.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// Far longer than any other party takes to act: the check lets the call go
// on as soon as the other party is through. Should this program die, the
// held process still goes on by itself after this.
constexpr std::string_view kHoldMicroseconds = "60000000";
// The longest the start of a party or strace's attaching may take.
constexpr auto kStartLimit = std::chrono::seconds(15);

std::string read_proc(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

fs::path proc_of(platform::ProcessId pid) { return fs::path("/proc") / std::to_string(pid); }

// The one-letter state in /proc/PID/stat (after the parenthesised name,
// which may hold spaces); none when the process is gone.
std::optional<char> state_of(platform::ProcessId pid) {
    const std::string stat = read_proc(proc_of(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

bool traced(platform::ProcessId pid) {
    const std::string status = read_proc(proc_of(pid) / "status");
    const auto at = status.find("TracerPid:");
    return at != std::string::npos && status.compare(at, 12, "TracerPid:\t0") != 0;
}

fs::path trace_named_in(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "-o") return platform::path_from_utf8(words[i + 1]);
    fail("strace words without -o");
}

}  // namespace

std::vector<std::string> delaying_words(const fs::path& trace, const CallSite& site) {
    return {"-y", "-qq",
            "-s", "64",
            "-o", platform::path_to_utf8(trace),
            "-e", "trace=" + site.syscall,
            "-e", fmt::format("inject={}:delay_enter={}:when={}", site.syscall, kHoldMicroseconds, site.occurrence)};
}

TracedParty::TracedParty(const ToolCommand& command, const fs::path& output, std::vector<std::string> words) {
    // The shell stops itself and, once continued, becomes the tool: the same
    // process, so the tool's first call is traced.
    platform::LaunchRequest held = command.request();
    held.program = "/bin/sh";
    held.args = {"-c", "kill -STOP $$; exec \"$@\"", "sh", platform::path_to_utf8(command.request().program)};
    held.args.insert(held.args.end(), command.request().args.begin(), command.request().args.end());
    own_.emplace(held, output);
    pid_ = own_->pid();
    if (!eventually([&] { return state_of(pid_) == 'T' || own_->wait(std::chrono::milliseconds(0)); }, kStartLimit) ||
        own_->ended())
        fail("the party {} did not stop before it ran: {}", platform::path_to_utf8(command.request().program),
             own_->how_it_ended());
    attach(std::move(words), output.string() + ".strace");
    ::kill(static_cast<pid_t>(pid_), SIGCONT);
}

TracedParty::TracedParty(platform::ProcessId pid, std::vector<std::string> words, const fs::path& strace_output)
    : pid_(pid) {
    attach(std::move(words), strace_output);
}

void TracedParty::attach(std::vector<std::string> words, const fs::path& strace_output) {
    trace_ = trace_named_in(words);
    platform::LaunchRequest request;
    request.program = "/usr/bin/strace";
    request.args = std::move(words);
    request.args.insert(request.args.end(), {"-p", std::to_string(pid_)});
    strace_.emplace(request, strace_output);
    if (!eventually([&] { return traced(pid_) || strace_->wait(std::chrono::milliseconds(0)); }, kStartLimit) ||
        strace_->ended())
        fail("strace did not attach to pid {}: {}", pid_, read_file(strace_output));
}

std::string TracedParty::trace() const { return read_file(trace_); }

bool TracedParty::held_in(const CallSite& site) const {
    const std::string text = trace();
    const auto last_end = text.rfind('\n');
    const std::string_view tail = last_end == std::string::npos ? std::string_view(text)
                                                                : std::string_view(text).substr(last_end + 1);
    const std::string call = site.syscall + "(";
    if (!tail.starts_with(call)) return false;
    int complete = 0;
    std::string_view rest = std::string_view(text).substr(0, text.size() - tail.size());
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (rest.substr(0, end).starts_with(call)) ++complete;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (complete != site.occurrence - 1) return false;
    // Inside a system call: its number, not "running".
    const std::string syscall = read_proc(proc_of(pid_) / "syscall");
    return !syscall.empty() && syscall[0] >= '0' && syscall[0] <= '9';
}

void TracedParty::release() {
    if (!strace_ || strace_->ended()) return;
    strace_->signal(SIGINT);
    if (!strace_->wait(kStartLimit)) strace_->signal(SIGKILL);
    strace_->wait(kStartLimit);
}

void TracedParty::kill() {
    if (own_)
        own_->signal(SIGKILL);
    else if (process_runs(pid_))
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

bool TracedParty::wait(std::chrono::milliseconds limit) {
    if (own_) return own_->wait(limit);
    return eventually([&] { return !process_runs(pid_); }, std::chrono::duration_cast<std::chrono::seconds>(limit));
}

bool TracedParty::ended() { return wait(std::chrono::milliseconds(0)); }

std::string TracedParty::how_it_ended() const {
    if (own_) return own_->how_it_ended();
    return process_runs(pid_) ? "still running" : "ended";
}

bool process_runs(platform::ProcessId pid) {
    const auto state = state_of(pid);
    return state && *state != 'Z' && *state != 'X';
}

platform::ProcessId parent_of(platform::ProcessId pid) {
    const std::string stat = read_proc(proc_of(pid) / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    platform::ProcessId parent = 0;
    fields >> state >> parent;
    return parent;
}

bool waits_for_a_lock(platform::ProcessId pid) {
    std::set<ino_t> open_locks;
    std::error_code error;
    for (fs::directory_iterator it(proc_of(pid) / "fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code link_error;
        const auto target = fs::read_symlink(it->path(), link_error).string();
        if (link_error || !contains(target, "/.locks/") || !target.ends_with(".lock")) continue;
        struct stat info{};
        if (::stat(it->path().c_str(), &info) == 0) open_locks.insert(info.st_ino);
    }
    if (open_locks.empty()) return false;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2f:5678 0 EOF"; a waiter of a
    // blocking call would show as "1: -> FLOCK ...", which the tool never makes.
    std::map<ino_t, std::set<platform::ProcessId>> holders;
    std::istringstream locks(read_proc("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, holder, place;
        words >> number >> kind >> advisory >> access >> holder >> place;
        if (kind != "FLOCK") continue;
        const auto colon = place.rfind(':');
        if (colon == std::string::npos) continue;
        try {
            holders[static_cast<ino_t>(std::stoull(place.substr(colon + 1)))].insert(
                static_cast<platform::ProcessId>(std::stoul(holder)));
        } catch (const std::exception&) {
        }
    }
    for (const ino_t lock : open_locks) {
        const auto found = holders.find(lock);
        if (found != holders.end() && !found->second.empty() && !found->second.contains(pid)) return true;
    }
    return false;
}

fs::path executable_of(platform::ProcessId pid) {
    std::error_code error;
    return fs::read_symlink(proc_of(pid) / "exe", error);
}

}  // namespace store_checks
