#pragma once

// Reading every perch's record, for the commands that look across perches.
// One perch directory is open at a time, however many there are.

#include <vector>

#include "platform/directory.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

struct ScannedPerch {
    PerchPlace place;
    PerchRecord record;
    bool online = false;  // holder_running(record)
};

struct PerchScan {
    std::vector<ScannedPerch> perches;  // sorted by id, then parent
    // False when a perch could not be read (reported on standard error as it
    // was met); the command fails once it has done the rest.
    bool complete = true;
};

// Every perch with a record. A malformed record (bad JSON, too large or too
// deep, a link or a special file) is no perch: it is reported on standard
// error, naming its file, and passed over. One that cannot be read makes the
// scan incomplete.
PerchScan scan_perches(const platform::Directory& veskery);

// A perch whose record names a running process.
struct HeldPerch {
    PerchPlace place;
    PerchRecord record;
};

// The perches with the locked id, wherever their folders lie, that a running
// process other than this one holds: one id has one listener. Under the id's
// lock, so nobody registers one meanwhile. Throws a Failure when a folder
// that may hold such a perch, or one of their records, cannot be read (no
// permission, no descriptor left): then nobody can tell whether it is held.
std::vector<HeldPerch> perches_held_by_others(const platform::Directory& veskery, const PerchLock& lock);

}  // namespace tool
