#include "tool/perch/perch_scan.hpp"

#include <fmt/format.h>

namespace tool {

bool is_online(const PerchRecord& record) {
    return record.state != perch_state::kStopped && record.pid != 0 && platform::pid_alive(record.pid);
}

std::vector<ScannedPerch> scan_perches(const std::filesystem::path& veskery) {
    std::vector<ScannedPerch> scanned;
    for (auto& perch : find_perches(veskery)) {
        RecordLoad load = load_perch_record(perch.info());
        if (load.status == RecordLoad::Status::Malformed) {
            fmt::print(stderr, "vesk: skipping perch {}: {}\n", perch.id, load.problem);
            continue;
        }
        if (load.status == RecordLoad::Status::Absent) continue;  // removed while we looked
        const bool online = is_online(load.record);
        scanned.push_back(ScannedPerch{std::move(perch), std::move(load.record), online});
    }
    return scanned;
}

}  // namespace tool
