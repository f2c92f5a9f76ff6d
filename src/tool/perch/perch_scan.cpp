#include "tool/perch/perch_scan.hpp"

#include <fmt/format.h>

namespace tool {

std::vector<ScannedPerch> scan_perches(const platform::Directory& veskery) {
    std::vector<ScannedPerch> scanned;
    for (auto& perch : find_perches(veskery)) {
        RecordLoad load = load_perch_record(perch);
        if (load.status == RecordLoad::Status::Malformed) {
            fmt::print(stderr, "vesk: skipping perch {}: {}\n", perch.id, load.problem);
            continue;
        }
        if (load.status == RecordLoad::Status::Absent) continue;  // removed while we looked
        const bool online = holder_running(load.record);
        scanned.push_back(ScannedPerch{std::move(perch), std::move(load.record), online});
    }
    return scanned;
}

}  // namespace tool
