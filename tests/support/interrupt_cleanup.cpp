#include "support/interrupt_cleanup.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "platform/process.hpp"
#include "platform/termination_request.hpp"
#include "support/owned_resources.hpp"
#include "support/tool_command.hpp"

namespace test_support {

namespace {

using namespace std::chrono_literals;

// A case thread that was between two steps when the program began to end
// may still finish the one file it was writing there; it stops at its next
// step. A short, bounded retry removes what it left.
void remove_dir(const std::filesystem::path& dir) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(dir, error);
        if (!std::filesystem::exists(dir, error)) return;
        std::this_thread::sleep_for(50ms);
    }
}

void release_everything_owned() {
    // From here on every other thread that tries to start something waits
    // for the end of the program instead.
    const OwnedResources owned = owned::begin_ending();
    platform::kill_captured_runs_for_exit();
    // An agent runs detached, outside the killed trees; its own stop ends it
    // while its home still exists.
    for (const LiveAgent& agent : owned.live_agents) stop_live(agent.home, agent.id);
    for (const platform::ProcessId pid : owned.processes) platform::terminate_process(pid, 1s);
    for (const auto& dir : owned.scratch_dirs) remove_dir(dir);
}

}  // namespace

void clean_up_on_interrupt() { platform::on_termination_request(release_everything_owned); }

int unless_interrupted(int status) {
    owned::hold_if_ending();
    return status;
}

}  // namespace test_support
