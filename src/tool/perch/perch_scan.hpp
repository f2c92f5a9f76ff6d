#pragma once

// Reading every perch's record at once, for the commands that look across perches.

#include <vector>

#include "platform/directory.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

struct ScannedPerch {
    Perch perch;
    PerchRecord record;
    bool online = false;  // holder_running(record)
};

// Every perch with a readable record, sorted by id. A malformed record (bad
// JSON, too large or too deep, a link or a special file) is reported on
// standard error, naming its file, and skipped.
std::vector<ScannedPerch> scan_perches(const platform::Directory& veskery);

}  // namespace tool
