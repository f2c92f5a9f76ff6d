#include "platform/detail/temporary_files.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/process.hpp"

namespace platform {

namespace {

constexpr std::string_view kSuffix = ".tmp";

// A writer whose process id was given to another process since would keep its
// litter for ever; no write of ours takes anywhere near this long.
constexpr auto kOldestLiveWrite = std::chrono::hours(1);

// The writer's process id in a temporary file's name, or nothing when the
// name is not one of ours.
std::optional<ProcessId> writer_of(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view unique = name.substr(dot + 1);  // "<ns>-<pid>-<n>"
    const auto first = unique.find('-');
    const auto second = unique.find('-', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    ProcessId pid = 0;
    const char* begin = unique.data() + first + 1;
    const char* end = unique.data() + second;
    const auto parsed = std::from_chars(begin, end, pid);
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    return pid;
}

}  // namespace

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string unique_name_part() { return unique_name_part_at(wall_clock_ns()); }

std::string unique_name_part_at(std::int64_t time_ns) {
    static std::atomic<unsigned> counter{0};
    // Zero-padded, so names sort by time as text.
    std::string time = std::to_string(time_ns < 0 ? 0 : time_ns);
    if (time.size() < 20) time.insert(0, 20 - time.size(), '0');
    return time + "-" + std::to_string(current_pid()) + "-" + std::to_string(counter++);
}

namespace detail::temporary_files {

std::string name_for(std::string_view final_name) {
    // The final name is cut, at a character's start, so that the temporary
    // name stays within the 255 bytes (UTF-16 units on Windows) an entry's
    // name may have, whatever the final name's length.
    constexpr std::size_t kKeptBytes = 96;
    if (final_name.size() > kKeptBytes) {
        std::size_t cut = kKeptBytes;
        while (cut > 0 && (static_cast<unsigned char>(final_name[cut]) & 0xC0) == 0x80) --cut;
        final_name = final_name.substr(0, cut);
    }
    return "." + std::string(final_name) + "." + unique_name_part() + std::string(kSuffix);
}

void remove_stale(const Directory& dir) {
    const auto listed = dir.list();
    const auto* entries = std::get_if<std::vector<DirEntry>>(&listed);
    if (!entries) return;
    const std::int64_t oldest_live =
        wall_clock_ns() - std::chrono::duration_cast<std::chrono::nanoseconds>(kOldestLiveWrite).count();
    for (const auto& entry : *entries) {
        if (entry.kind != EntryKind::regular) continue;
        const auto writer = writer_of(entry.name);
        if (!writer || *writer == current_pid()) continue;
        bool stale = !pid_alive(*writer);
        if (!stale) {
            const auto info = dir.info(entry.name);
            const auto* found = std::get_if<EntryInfo>(&info);
            stale = found && found->kind == EntryKind::regular && found->modified_ns < oldest_live;
        }
        if (stale) (void)dir.remove_file(entry.name);
    }
}

}  // namespace detail::temporary_files

}  // namespace platform
