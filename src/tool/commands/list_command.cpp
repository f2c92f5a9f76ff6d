// list: one terse TAG:id line per perch on standard output.

#include <filesystem>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/system_text.hpp"
#include "tool/base/exit_codes.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch_scan.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// The tag of an online perch is its state in upper case ("LISTENER", "PSYCHE",
// "LIVE"); a state that is not a plain word says only that it is online.
std::string tag_of(const ScannedPerch& scanned) {
    if (!scanned.online) return "OFFLINE";
    const std::string& state = scanned.record.state;
    if (state.empty()) return "ONLINE";
    std::string tag;
    for (char c : state) {
        if (c >= 'a' && c <= 'z')
            tag += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || c == '_' || c == '-')
            tag += c;
        else
            return "ONLINE";
    }
    return tag;
}

// Whether the record's project_history names the directory we stand in: an
// entry counts when it is that name or a path ending in it.
bool worked_on_here(const PerchRecord& record, const std::string& here) {
    const std::string* history_text = record.extra_json("project_history");
    if (!history_text || here.empty()) return false;
    const auto history = json::Document::parse(*history_text);
    if (!history) return false;
    for (const auto& entry : history->root().elements()) {
        const auto entry_text = entry.as_string();
        if (!entry_text) continue;
        const fs::path project = platform::path_from_utf8(*entry_text);
        const fs::path last = project.has_filename() ? project.filename() : project.parent_path().filename();
        if (platform::path_to_utf8(last) == here) return true;
    }
    return false;
}

std::string current_directory_name() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    if (error) return {};
    return platform::path_to_utf8(here.filename());
}

const char* nothing_shown_hint(const cli::commands::List& list) {
    if (list.offline) return "No offline perches.";
    if (list.all) return "No perches.";
    return "No online listeners. Pass --all to include offline.";
}

// The number of messages still to be delivered; nothing, after a warning,
// when the inbox or its delivery record cannot be read.
std::optional<std::size_t> pending_count(const platform::Directory& veskery, const PerchPlace& place) {
    try {
        const auto perch = open_perch(veskery, place);
        if (!perch) return 0;
        const auto inbox = open_inbox(*perch, /*create=*/false);
        if (!inbox) return 0;
        const auto delivered = delivered_names(*perch);
        return InboxWatch(*inbox, delivered).look().size();
    } catch (const Failure& failure) {
        warn(failure.what());
        return std::nullopt;
    }
}

}  // namespace

int run_list(const cli::commands::List& list, const CommandContext& context) {
    const auto veskery = open_veskery(require_data_root(context.locations));
    const std::string here = list.here ? current_directory_name() : std::string();
    std::size_t listed = 0;
    const PerchScan scan = veskery ? scan_perches(*veskery) : PerchScan{};
    for (const auto& scanned : scan.perches) {
        if (list.offline ? scanned.online : (!scanned.online && !list.all)) continue;
        if (list.here && !worked_on_here(scanned.record, here)) continue;
        ++listed;
        if (!list.verbose) {
            print_line(fmt::format("{}:{}", tag_of(scanned), scanned.place.id));
            continue;
        }
        const auto pending = pending_count(*veskery, scanned.place);
        print_line(fmt::format("{}:{} pending={} record={}", tag_of(scanned), scanned.place.id,
                               pending ? std::to_string(*pending) : "?", scanned.record.to_json_text()));
    }
    // A perch that could not be read is not left out in silence.
    if (!scan.complete) {
        warn("not every perch could be read; the list is incomplete");
        return kExitFailure;
    }
    if (listed == 0) write_standard_error(fmt::format("{}\n", nothing_shown_hint(list)));
    return kExitOk;
}

}  // namespace tool
