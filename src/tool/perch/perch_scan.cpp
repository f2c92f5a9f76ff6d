#include "tool/perch/perch_scan.hpp"

#include <fmt/format.h>

#include "tool/base/failure.hpp"
#include "tool/base/warnings.hpp"

namespace tool {

PerchScan scan_perches(const platform::Directory& veskery) {
    PerchPlaces found = find_perches(veskery);
    PerchScan scan;
    scan.complete = found.complete;
    for (auto& place : found.places) {
        std::optional<Perch> perch;
        try {
            perch = open_perch(veskery, place);
        } catch (const Failure& failure) {
            // Changed under us since it was found, or the system refused it now.
            warn(failure.what());
            scan.complete = false;
            continue;
        }
        if (!perch) continue;  // removed while we looked
        RecordLoad load = load_perch_record(*perch);
        switch (load.status) {
            case RecordLoad::Status::absent: continue;  // removed while we looked
            case RecordLoad::Status::malformed: warn("skipping perch {}: {}", place.id, load.problem); continue;
            case RecordLoad::Status::unreadable:
                warn(load.problem);
                scan.complete = false;
                continue;
            case RecordLoad::Status::valid: break;
        }
        const bool online = holder_running(load.record);
        scan.perches.push_back(ScannedPerch{std::move(place), std::move(load.record), online});
    }
    return scan;
}

std::vector<HeldPerch> perches_held_by_others(const platform::Directory& veskery, const PerchLock& lock) {
    PerchPlaces found = places_of_id(veskery, lock.id());
    // Each folder that could not be read was named as it was met.
    if (!found.complete)
        throw Failure(fmt::format("cannot tell whether another listener holds perch {}: not every folder of "
                                  "the data folder could be read",
                                  lock.id()),
                      Failure::Kind::not_done);
    std::vector<HeldPerch> held;
    for (auto& place : found.places) {
        const auto perch = open_perch(veskery, place);
        if (!perch) continue;
        RecordLoad load = load_perch_record_or_fail(*perch);
        if (load.status != RecordLoad::Status::valid || load.record.pid == platform::current_pid() ||
            !holder_running(load.record))
            continue;
        held.push_back(HeldPerch{std::move(place), std::move(load.record)});
    }
    return held;
}

}  // namespace tool
