// The process layer against the plainest code that does the same job:
//   - capturing 64 MiB on each of both streams: run_captured against spawning
//     the same child with two pipes and a minimal poll-read-append loop (both
//     keep the bytes: on a small machine filling fresh memory costs more than
//     the pipe transfer itself, so a loop that dropped them would measure
//     that, not the layer);
//   - the round trip of a child that does nothing: run_captured against
//     posix_spawn and waitpid.
// Both sides launch the same helper program, so the ratio is the layer's cost.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/process.hpp"

extern char** environ;

namespace {

constexpr std::size_t kFloodBytes = 64 * 1024 * 1024;
const std::string kFloodArg = std::to_string(kFloodBytes);

platform::LaunchRequest child(std::vector<std::string> args) {
    platform::LaunchRequest request;
    request.program = VESK_TEST_CHILD;
    request.args = std::move(args);
    return request;
}

void run_through_layer(benchmark::State& state, const platform::LaunchRequest& request, std::size_t expected_each) {
    for (auto _ : state) {
        auto outcome = platform::run_captured(request);
        const auto* result = std::get_if<platform::RunResult>(&outcome);
        if (!result || result->exit_code != 0 || result->stdout_bytes.size() != expected_each ||
            result->stderr_bytes.size() != expected_each) {
            state.SkipWithError("run_captured did not capture the child's output");
            return;
        }
        benchmark::DoNotOptimize(result->stdout_bytes.data());
    }
}

// Starts the helper with the given arguments; with `capture`, its standard
// output and error go to the two returned pipes.
pid_t spawn_plain(std::vector<const char*> args, int (*capture)[2][2]) {
    args.insert(args.begin(), VESK_TEST_CHILD);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        for (int stream = 0; stream < 2; ++stream) {
            if (::pipe2((*capture)[stream], O_CLOEXEC) != 0) std::abort();
            posix_spawn_file_actions_adddup2(&actions, (*capture)[stream][1], stream + 1);
        }
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, VESK_TEST_CHILD, &actions, nullptr, const_cast<char* const*>(args.data()), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void BM_RunCapturedFlood(benchmark::State& state) {
    run_through_layer(state, child({"flood", kFloodArg}), kFloodBytes);
}

void BM_PlainPipesFlood(benchmark::State& state) {
    static char buffer[64 * 1024];
    for (auto _ : state) {
        int pipes[2][2];
        const pid_t pid = spawn_plain({"flood", kFloodArg.c_str()}, &pipes);
        ::close(pipes[0][1]);
        ::close(pipes[1][1]);
        pollfd streams[2] = {{pipes[0][0], POLLIN, 0}, {pipes[1][0], POLLIN, 0}};
        std::string captured[2];
        int open = 2;
        while (open > 0) {
            ::poll(streams, 2, -1);
            for (int i = 0; i < 2; ++i) {
                auto& stream = streams[i];
                if (stream.fd < 0 || stream.revents == 0) continue;
                const ssize_t count = ::read(stream.fd, buffer, sizeof buffer);
                if (count > 0) {
                    captured[i].append(buffer, static_cast<std::size_t>(count));
                } else {
                    ::close(stream.fd);
                    stream.fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(captured[0].data());
        if (captured[0].size() != kFloodBytes || captured[1].size() != kFloodBytes) {
            state.SkipWithError("the plain loop did not read the child's output");
            return;
        }
    }
}

void BM_RunCapturedNoop(benchmark::State& state) { run_through_layer(state, child({"noop"}), 0); }

void BM_PosixSpawnNoop(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t pid = spawn_plain({"noop"}, nullptr);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

BENCHMARK(BM_RunCapturedFlood)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainPipesFlood)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunCapturedNoop)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PosixSpawnNoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
