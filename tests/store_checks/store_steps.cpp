#include "store_checks/store_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/event_lines.hpp"
#include "support/fixtures.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return head_and_tail(text, 300, 100);
}

std::set<std::string> messages_in(const fs::path& inbox) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(inbox, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && !it->path().filename().string().starts_with("."))
            names.insert(it->path().filename().string());
    return names;
}

std::optional<std::string> sent_name(std::string_view out) {
    const auto at = out.find("SENT:");
    if (at == std::string_view::npos) return std::nullopt;
    const auto space = out.find(' ', at);
    const auto end = out.find('\n', at);
    if (space == std::string_view::npos || space > end) return std::nullopt;
    return std::string(out.substr(space + 1, end - space - 1));
}

std::optional<std::string> send_clean(World& world, std::string_view id, const std::string& body, Findings& findings) {
    const fs::path input = world.work() / "clean-body";
    write_file(input, body);
    ToolCommand send = world.vesk({"send", id, "sweep"});
    send.input_file(input);
    const ToolOutput out = World::run(send);
    const auto name = sent_name(out.stdout_text());
    findings.expect(
        out.exit_code() == 0 && name.has_value(), "serves",
        fmt::format("a clean send to {} failed (exit {}): {}", id, out.exit_code(), one_line(out.stderr_text())));
    return out.exit_code() == 0 ? name : std::nullopt;
}

void count_into(Tally& tally, std::string_view text) {
    for (const auto& file : event_files(text)) ++tally[file];
}

void check_deliveries(const Tally& tally, const std::set<std::string>& expected, const std::set<std::string>& never,
                      Findings& findings) {
    int doubled = 0;
    for (const auto& name : expected) {
        const auto found = tally.find(name);
        const int times = found == tally.end() ? 0 : found->second;
        findings.expect(times >= 1, "lost", fmt::format("{} never went out", name));
        findings.expect(times <= 2, "redelivered", fmt::format("{} went out {} times", name, times));
        if (times == 2) ++doubled;
    }
    findings.expect(doubled <= 1, "redelivered",
                    fmt::format("{} messages went out twice; only the one in flight may", doubled));
    for (const auto& name : never)
        findings.expect(!tally.contains(name), "redelivered",
                        fmt::format("{} went out again after its delivery", name));
    findings.expect(!tally.contains("<not an event>"), "torn", "an EVENT line does not parse");
}

void check_untorn(std::string_view text, std::string_view what, Findings& findings) {
    findings.expect(torn_events(text) == 0, "torn", fmt::format("{} holds a torn EVENT line", what));
}

}  // namespace store_checks
