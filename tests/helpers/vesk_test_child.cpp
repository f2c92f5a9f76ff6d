// A child program for the process-layer tests and benchmarks: each mode does
// one thing a launched tool might do (flood both streams, print an
// environment variable, end by a signal, leave a descendant holding the
// streams, ...). Usage: vesk_test_child MODE [ARGS...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A descendant that leaves the process group (its own session) and keeps both
// streams open; its pid goes to standard output and this process exits.
int escape(const char* seconds) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        sleep_seconds(seconds);
        ::_exit(0);
    }
    write_all(stdout, std::to_string(child));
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

}  // namespace

int main(int argc, char** argv) {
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
#ifndef _WIN32
    if (mode == "signal") {
        std::fflush(nullptr);
        ::raise(SIGKILL);
    }
    if (mode == "fds") return print_open_descriptors();
    if (mode == "tree" && args.size() == 2) return tree(argv[2]);
    if (mode == "escape" && args.size() == 2) return escape(argv[2]);
#endif
    std::fprintf(stderr, "vesk_test_child: unknown mode or wrong arguments: %s\n", std::string(mode).c_str());
    return 99;
}
