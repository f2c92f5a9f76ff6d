#pragma once

// What the process-layer tests share: running a helper child with a safety
// limit, and waiting for what another process does on its own time.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace process_test {

using namespace std::chrono_literals;

// Far above anything these runs need; only a fault reaches it.
inline constexpr auto kSafetyLimit = 30s;

inline platform::LaunchSpec spec_for(std::filesystem::path program, std::vector<std::string> args) {
    platform::LaunchSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    return spec;
}

// A captured run that must launch; without a time limit of its own it gets
// the safety limit.
inline platform::RunResult run_ok(platform::LaunchSpec spec) {
    if (!spec.time_limit) spec.time_limit = kSafetyLimit;
    auto outcome = platform::run_captured(spec);
    if (auto* error = std::get_if<platform::LaunchError>(&outcome)) {
        ADD_FAILURE() << "launch failed: " << error->message;
        return {};
    }
    return std::get<platform::RunResult>(std::move(outcome));
}

inline platform::ProcessId pid_from(const std::string& text) {
    return static_cast<platform::ProcessId>(std::strtoul(text.c_str(), nullptr, 10));
}

// Checks `condition` until it holds or `limit` passes, for states another
// process reaches on its own time (a detached child writing its log).
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = kSafetyLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace process_test
