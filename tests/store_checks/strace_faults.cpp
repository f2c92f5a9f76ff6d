#include "store_checks/strace_faults.hpp"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "platform/system_text.hpp"

namespace store_checks {

std::string_view fault_name(Fault fault) {
    switch (fault) {
        case Fault::kill: return "KILL";
        case Fault::enospc: return "ENOSPC";
        case Fault::eio: return "EIO";
        case Fault::emfile: return "EMFILE";
    }
    return "?";
}

std::optional<Fault> fault_named(std::string_view name) {
    for (const Fault fault : kFaults)
        if (fault_name(fault) == name) return fault;
    return std::nullopt;
}

std::string CallSite::name() const { return fmt::format("{}#{}", syscall, occurrence); }

std::optional<CallSite> call_site_named(std::string_view name) {
    const auto hash = name.find('#');
    if (hash == std::string_view::npos || hash == 0) return std::nullopt;
    CallSite site;
    site.syscall = std::string(name.substr(0, hash));
    const auto digits = name.substr(hash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), site.occurrence);
    if (error != std::errc() || end != digits.data() + digits.size() || site.occurrence < 1) return std::nullopt;
    if (site.syscall.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        return std::nullopt;
    return site;
}

std::vector<std::string> counting_words(const std::filesystem::path& trace) {
    return {"-y", "-qq", "-s", "64", "-o", platform::path_to_utf8(trace)};
}

std::vector<std::string> injecting_words(const std::filesystem::path& trace, const CallSite& site, Fault fault) {
    const std::string action = fault == Fault::kill ? "signal=KILL" : fmt::format("error={}", fault_name(fault));
    return {"-y", "-qq",
            "-s", "64",
            "-o", platform::path_to_utf8(trace),
            "-e", "trace=" + site.syscall,
            "-e", fmt::format("inject={}:{}:when={}", site.syscall, action, site.occurrence)};
}

namespace {

// "1234  openat(..." or "openat(...": the pid, when the line has one, and the
// system call's name; none for resumed calls, signals and exits.
struct TraceLine {
    std::string pid;
    std::string syscall;
};

std::optional<TraceLine> parse_line(std::string_view line) {
    TraceLine parsed;
    const auto digits = line.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string_view::npos && line[digits] == ' ') {
        parsed.pid = std::string(line.substr(0, digits));
        line.remove_prefix(line.find_first_not_of(' ', digits));
    }
    const auto paren = line.find('(');
    if (paren == 0 || paren == std::string_view::npos) return std::nullopt;
    const auto name = line.substr(0, paren);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos) return std::nullopt;
    parsed.syscall = std::string(name);
    return parsed;
}

}  // namespace

std::vector<CallSite> store_calls(std::string_view trace, const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> markers{"(1<"};
    for (const auto& folder : folders) markers.push_back(platform::path_to_utf8(folder));
    std::vector<CallSite> calls;
    std::map<std::string, int> seen;
    std::optional<std::string> first_pid;
    while (!trace.empty()) {
        const auto end = trace.find('\n');
        const std::string_view line = trace.substr(0, end);
        trace.remove_prefix(end == std::string_view::npos ? trace.size() : end + 1);
        const auto parsed = parse_line(line);
        if (!parsed) continue;
        if (!first_pid) first_pid = parsed->pid;
        if (parsed->pid != *first_pid) continue;
        const int occurrence = ++seen[parsed->syscall];
        bool touches = false;
        for (const auto& marker : markers) touches = touches || line.find(marker) != std::string_view::npos;
        if (!touches) continue;
        calls.push_back({parsed->syscall, occurrence, std::string(line.substr(0, 200))});
    }
    return calls;
}

bool writes_the_answer(const CallSite& site) {
    return site.line.starts_with("write(1<") || site.line.starts_with("writev(1<");
}

bool fault_went_in(std::string_view trace, Fault fault) {
    if (fault == Fault::kill) return trace.find("+++ killed by SIGKILL") != std::string_view::npos;
    return trace.find("(INJECTED)") != std::string_view::npos;
}

}  // namespace store_checks
