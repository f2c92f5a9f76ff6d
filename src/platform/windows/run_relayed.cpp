// A relay root's run of its child on Windows. Ctrl+C and Ctrl+Break reach
// every process of the console, the child included, and a console process
// cannot be asked to end in any other way, so there is nothing to pass on:
// this is run_inheriting.

#include <windows.h>

#include "platform/process.hpp"

namespace platform {

RelayedOutcome run_relayed(const LaunchRequest& request) {
    auto outcome = run_inheriting(request);
    if (auto* error = std::get_if<LaunchError>(&outcome)) return *error;
    return RelayedEnd{std::get<std::optional<int>>(outcome), std::nullopt};
}

// No signal ends a process on Windows; should a caller pass one, the exit
// code says which, as a POSIX shell would.
void end_as_ended_by_signal(int signal_number) { ExitProcess(static_cast<UINT>(128 + signal_number)); }

}  // namespace platform
