#pragma once

// The store operations the crash sweep cuts the power in: the fault sweep's
// own where they fit (their fixtures, their runs and their checks, which then
// run on the disk the power loss left), and two that empty a perch holding
// delivered and pending messages.

#include <memory>
#include <string_view>
#include <vector>

#include "store_checks/store_operations.hpp"

namespace store_checks {

// An operation as the crash sweep runs it: prepared, run (cut short or to
// its end), told of the power loss, and checked on the disk it left.
class CrashOperation : public Operation {
public:
    using Operation::Operation;
    // Called when the power goes, once every process has ended and before
    // the disk is taken as the power loss leaves it: what went out through a
    // file on the disk (a wrapper's log) is read now, as its readers saw it,
    // since the disk may keep less of it.
    virtual void before_power_loss() {}
};

// The operations by name, in the sweep's order: send, deliver, stop (while
// the listener runs), setup (after it ended), stop-holding, poll-setup (both
// on a perch holding pending messages too), live-start-relocate,
// live-start-merge.
const std::vector<std::string_view>& crash_operation_names();
std::unique_ptr<CrashOperation> make_crash_operation(std::string_view name, World& world);

}  // namespace store_checks
