// A child program for the process-layer tests and benchmarks: each mode does
// one thing a launched tool might do (flood both streams, print an
// environment variable, end by a signal, leave a descendant holding the
// streams, ...). Usage: vesk_test_child MODE [ARGS...]

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

void write_all(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void sleep_seconds(const char* seconds) { std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds))); }

// N bytes to each stream, in alternating chunks, so a reader that drains only
// one stream at a time leaves the other one full and the child blocked.
int flood(std::size_t total) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::string out_chunk(kChunk, '\0');
    std::string err_chunk(kChunk, '\0');
    for (std::size_t i = 0; i < kChunk; ++i) {
        out_chunk[i] = static_cast<char>('a' + i % 26);
        err_chunk[i] = static_cast<char>('A' + i % 26);
    }
    for (std::size_t done = 0; done < total; done += kChunk) {
        const std::size_t size = std::min(kChunk, total - done);
        write_all(stdout, std::string_view(out_chunk).substr(0, size));
        write_all(stderr, std::string_view(err_chunk).substr(0, size));
    }
    return 0;
}

// Writes to standard output without end: a tool gone wrong that only a time
// limit stops.
int flood_stdout_forever() {
    const std::string chunk(64 * 1024, 'y');
    for (;;) write_all(stdout, chunk);
}

char** environment_entries() {
#ifdef _WIN32
    return _environ;
#else
    return environ;
#endif
}

// Every entry of the environment with this name, one per line, so a doubled
// variable shows as two lines.
int print_env(std::string_view name) {
    for (char** entry = environment_entries(); *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=')
            write_all(stdout, std::string(text) + "\n");
    }
    return 0;
}

// Reads standard input to its end; a parent that leaves it open hangs here.
int count_stdin() {
    std::size_t count = 0;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin)) count += got;
    write_all(stdout, "stdin:" + std::to_string(count));
    return 0;
}

#ifndef _WIN32
// What standard input is and what it holds, e.g. "pipe stdin:0" or "file
// stdin:5": a replay line must give a program the same as its launch did,
// and a program may tell an empty pipe from the null device.
int describe_stdin() {
    struct stat status{};
    if (::fstat(0, &status) != 0) {
        write_all(stdout, "closed");
        return 0;
    }
    const char* kind = S_ISFIFO(status.st_mode)  ? "pipe"
                       : S_ISREG(status.st_mode) ? "file"
                       : S_ISCHR(status.st_mode) ? "character-device"
                                                 : "other";
    write_all(stdout, std::string(kind) + " ");
    return count_stdin();
}

// The descriptors open in this process above the standard three, e.g. "5 7".
int print_open_descriptors() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return 3;
    std::string open;
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(listing)) continue;
        open += (open.empty() ? "" : " ") + std::to_string(fd);
    }
    ::closedir(listing);
    write_all(stdout, open);
    return 0;
}

// A descendant that stays in this process group holding both streams, while
// this process sleeps as well: killing the group must end both. The
// descendant's pid goes to standard output first.
int tree(const char* seconds) {
    const pid_t child = ::fork();
    if (child == 0) {
        sleep_seconds(seconds);
        ::_exit(0);
    }
    write_all(stdout, std::to_string(child));
    sleep_seconds(seconds);
    return 0;
}

// A descendant that keeps both streams open after this process exits: in
// this process group ("leave"), or out of it in a session of its own
// ("escape"); or one out of it while this process sleeps as long
// ("escape-and-stay"). Its pid goes to standard output.
int leave_descendant(const char* seconds, bool own_session, bool stay = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (own_session) ::setsid();
        sleep_seconds(seconds);
        ::_exit(0);
    }
    write_all(stdout, std::to_string(child));
    if (stay) sleep_seconds(seconds);
    return 0;
}
#endif

// Starts this program detached in "sleep" mode and prints its pid: the run
// must end at once, since the detached process holds none of our streams.
int detach(const char* log_file, const char* seconds) {
    const auto self = platform::current_exe();
    if (!self) return 5;
    platform::LaunchRequest request;
    request.program = *self;
    request.args = {"sleep", seconds};
    const auto started = platform::spawn_detached(request, log_file);
    if (const auto* error = std::get_if<platform::LaunchError>(&started)) {
        write_all(stderr, error->message);
        return 4;
    }
    write_all(stdout, std::to_string(std::get<platform::ProcessId>(started)));
    return 0;
}

// Runs this program again in this process's place, in the mode that follows,
// with VESK_REPLACED=1 added. A descriptor opened without close-on-exec and
// output left in the stdout buffer show whether exec leaks or loses them.
int replace(const std::vector<std::string_view>& mode_and_args) {
    const auto self = platform::current_exe();
    if (!self) return 5;
#ifndef _WIN32
    [[maybe_unused]] const int left_open = ::dup(1);
#endif
    std::fputs("before;", stdout);
    platform::LaunchRequest request;
    request.program = *self;
    request.args.assign(mode_and_args.begin(), mode_and_args.end());
    request.env_overrides = {{"VESK_REPLACED", "1"}};
    const platform::LaunchError error = platform::replace_process(request);
    write_all(stderr, error.message);
    return 6;
}

// Writes this process's pid into `file`, then sleeps: a descendant whose end
// a test watches for.
int write_pid_then_sleep(const char* file, const char* seconds) {
    std::ofstream(file, std::ios::binary) << platform::current_pid();
    sleep_seconds(seconds);
    return 0;
}

// Starts this program in "pid-sleep" mode through run_captured or through
// run_inheriting with die_with_parent, and waits for it: a starter that a
// test kills to see its child die with it.
int hold_child(std::string_view how, const char* pid_file) {
    const auto self = platform::current_exe();
    if (!self) return 5;
    platform::LaunchRequest request;
    request.program = *self;
    request.args = {"pid-sleep", pid_file, "120"};
    request.die_with_parent = true;
    if (how == "captured") {
        request.time_limit = std::chrono::seconds(120);
        return std::holds_alternative<platform::RunResult>(platform::run_captured(request)) ? 0 : 4;
    }
    return std::holds_alternative<std::optional<int>>(platform::run_inheriting(request)) ? 0 : 4;
}

// Launches "exit 7" both ways (run_inheriting with die_with_parent) and
// prints what each reported, e.g. "captured=7 inheriting=7"; "none" or
// "error" when the exit code was lost.
int report_child_exit_codes() {
    const auto self = platform::current_exe();
    if (!self) return 5;
    platform::LaunchRequest request;
    request.program = *self;
    request.args = {"exit", "7"};
    request.time_limit = std::chrono::seconds(60);
    request.die_with_parent = true;
    const auto captured = platform::run_captured(request);
    const auto* result = std::get_if<platform::RunResult>(&captured);
    const auto inheriting = platform::run_inheriting(request);
    const auto* code = std::get_if<std::optional<int>>(&inheriting);
    write_all(stdout, "captured=" + (result && result->exit_code ? std::to_string(*result->exit_code) : "none") +
                          " inheriting=" +
                          (!code   ? "error"
                           : *code ? std::to_string(**code)
                                   : "none"));
    return 0;
}

#ifndef _WIN32
// Runs PROGRAM ARGS... in this process's place with SIGCHLD ignored, which
// exec passes on: how a careless parent starts a program.
int exec_ignoring_sigchld(const std::vector<std::string_view>& program_and_args) {
    std::signal(SIGCHLD, SIG_IGN);
    platform::LaunchRequest request;
    request.program = std::string(program_and_args.front());
    request.args.assign(program_and_args.begin() + 1, program_and_args.end());
    write_all(stderr, platform::replace_process(request).message);
    return 6;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Like every program that launches: see use_default_child_signal.
    platform::use_default_child_signal();
#ifdef _WIN32
    // Bytes go out as written, without "\n" becoming "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto mode = args.empty() ? std::string_view() : args[0];
    if (mode == "noop") return 0;
    if (mode == "exit" && args.size() == 2) return std::atoi(argv[2]);
    if (mode == "flood" && args.size() == 2) return flood(std::strtoull(argv[2], nullptr, 10));
    if (mode == "flood-stdout") return flood_stdout_forever();
    if (mode == "print" && args.size() == 3) {
        write_all(stdout, args[1]);
        write_all(stderr, args[2]);
        return 0;
    }
    if (mode == "env" && args.size() == 2) return print_env(args[1]);
    if (mode == "stdin") return count_stdin();
    if (mode == "sleep" && args.size() == 2) {
        sleep_seconds(argv[2]);
        return 0;
    }
    if (mode == "replace" && args.size() >= 2) return replace({args.begin() + 1, args.end()});
    if (mode == "detach" && args.size() == 3) return detach(argv[2], argv[3]);
    if (mode == "pid-sleep" && args.size() == 3) return write_pid_then_sleep(argv[2], argv[3]);
    if (mode == "hold" && args.size() == 3) return hold_child(args[1], argv[3]);
    if (mode == "report-exit-codes") return report_child_exit_codes();
#ifndef _WIN32
    if (mode == "signal") {
        std::fflush(nullptr);
        ::raise(SIGKILL);
    }
    if (mode == "fds") return print_open_descriptors();
    if (mode == "stdin-kind") return describe_stdin();
    if (mode == "tree" && args.size() == 2) return tree(argv[2]);
    if (mode == "leave" && args.size() == 2) return leave_descendant(argv[2], false);
    if (mode == "escape" && args.size() == 2) return leave_descendant(argv[2], true);
    if (mode == "escape-and-stay" && args.size() == 2) return leave_descendant(argv[2], true, true);
    if (mode == "ignore-sigchld" && args.size() >= 2) return exec_ignoring_sigchld({args.begin() + 1, args.end()});
#endif
    std::fprintf(stderr, "vesk_test_child: unknown mode or wrong arguments: %s\n", std::string(mode).c_str());
    return 99;
}
