#pragma once

// Reading every perch's record at once, for the commands that look across perches.

#include <filesystem>
#include <vector>

#include "tool/perch/perch.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

// A perch is online while the process its record names runs, unless the
// record was marked stopped (its old pid may since belong to someone else).
bool is_online(const PerchRecord& record);

struct ScannedPerch {
    Perch perch;
    PerchRecord record;
    bool online = false;
};

// Every perch with a readable record, sorted by id. A malformed record is
// reported on standard error, naming its file, and skipped.
std::vector<ScannedPerch> scan_perches(const std::filesystem::path& veskery);

}  // namespace tool
