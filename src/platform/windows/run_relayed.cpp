// A relay root's run of its child on Windows. Ctrl+C and Ctrl+Break reach
// every process of the console, the child included, and a console process
// cannot be asked to end in any other way, so there is nothing to pass on:
// this is run_inheriting.

#include "platform/process.hpp"

namespace platform {

InheritedOutcome run_relayed(const LaunchRequest& request) { return run_inheriting(request); }

}  // namespace platform
