#pragma once

// The launch a replay-line target quotes, read from the fuzzer's bytes: the
// first byte says how many environment overrides (0 to 3); the rest are words
// separated by NUL, the overrides' names and values first, then the program
// and its arguments.

#include <optional>

#include "fuzz_check.hpp"
#include "platform/process.hpp"

namespace fuzz {

// Absent when the bytes hold too few words, or a name no environment holds
// (an empty one, or one with '=').
inline std::optional<platform::LaunchRequest> launch_from(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    const std::size_t override_count = data[0] % 4;
    const auto words = split_words(bytes_of(data + 1, size - 1));
    if (words.size() < 2 * override_count + 1) return std::nullopt;

    platform::LaunchRequest request;
    for (std::size_t i = 0; i < override_count; ++i) {
        const std::string& name = words[2 * i];
        if (name.empty() || name.find('=') != std::string::npos) return std::nullopt;
        request.env_overrides.emplace_back(name, words[2 * i + 1]);
    }
    request.program = words[2 * override_count];
    request.args.assign(words.begin() + static_cast<std::ptrdiff_t>(2 * override_count + 1), words.end());
    return request;
}

}  // namespace fuzz
