#pragma once

// The single-line diagnostic rendering of the parsed record:
//   Some(Live { command: PulseWait { seconds: 30 } })
// Variant names and field names in declaration order; texts quoted with
// escapes so an embedded quote can never end one early. Usable directly as a
// fmt argument: fmt::format("got {}", cli.command).

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/record.hpp"

namespace cli {

// Each appends to `out`.
void render(std::string& out, const std::optional<Commands>& command);
void render(std::string& out, const Commands& command);
void render(std::string& out, const LiveCommands& command);

template <typename T>
std::string rendered(const T& value) {
    std::string out;
    render(out, value);
    return out;
}

}  // namespace cli

template <>
struct fmt::formatter<std::optional<cli::Commands>> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const std::optional<cli::Commands>& value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(cli::rendered(value), ctx);
    }
};

template <>
struct fmt::formatter<cli::Commands> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const cli::Commands& value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(cli::rendered(value), ctx);
    }
};

template <>
struct fmt::formatter<cli::LiveCommands> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const cli::LiveCommands& value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(cli::rendered(value), ctx);
    }
};
