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

namespace process_test {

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

inline platform::ProcessId pid_from(const std::string& text) {
    return static_cast<platform::ProcessId>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace process_test
