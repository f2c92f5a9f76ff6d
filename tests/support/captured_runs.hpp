#pragma once

// What the process-layer tests share: running a helper child with a safety
// limit and reading a pid it printed.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace test_support::process_test {

using namespace std::chrono_literals;

// Far above anything these runs need; only a fault reaches it.
inline constexpr auto kSafetyLimit = 30s;

inline platform::LaunchRequest request_for(std::filesystem::path program, std::vector<std::string> args) {
    platform::LaunchRequest request;
    request.program = std::move(program);
    request.args = std::move(args);
    return request;
}

// A captured run that must launch; without a time limit of its own it gets
// the safety limit.
inline platform::RunResult run_ok(platform::LaunchRequest request) {
    if (!request.time_limit) request.time_limit = kSafetyLimit;
    auto outcome = platform::run_captured(request);
    if (auto* error = std::get_if<platform::LaunchError>(&outcome)) {
        ADD_FAILURE() << "launch failed: " << error->message;
        return {};
    }
    return std::get<platform::RunResult>(std::move(outcome));
}

// Runs a child that sets something up and prints a pid, until its time limit
// kills it. On a loaded machine a sanitizer build (or wine) can take longer
// than a short limit just to start, and is then killed before it printed
// anything; such a run proves nothing and is tried again with twice the
// limit. Each run must still end soon after its own limit.
inline platform::RunResult run_until_killed_after_set_up(platform::LaunchRequest request) {
    for (auto limit = std::chrono::milliseconds(1s);; limit *= 2) {
        request.time_limit = limit;
        const auto started = std::chrono::steady_clock::now();
        auto result = run_ok(request);
        EXPECT_LT(std::chrono::steady_clock::now() - started, limit + kSafetyLimit);
        if (!result.stdout_bytes.empty() || limit >= 16s) return result;
    }
}

inline platform::ProcessId pid_from(const std::string& text) {
    return static_cast<platform::ProcessId>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace test_support::process_test
