#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "support/owned_resources.hpp"
#include "support/tool_command.hpp"

namespace test_support {

// Stops a live agent on every way out of a case, pass or fail, so nothing the
// agent started outlives the case. Declare it after the home it lives in (it
// must run before the home is removed) and before the launch that starts the
// agent, so that an interrupt during that launch stops the agent too; stopping
// an agent that never started does no harm. The stop's outcome never fails a
// case.
class StopLiveOnExit {
public:
    StopLiveOnExit(std::filesystem::path home, std::string id) : agent_{std::move(home), std::move(id)} {
        owned::add_live_agent(agent_);
    }
    ~StopLiveOnExit() {
        try {
            stop_live(agent_.home, agent_.id);
        } catch (...) {
            // Best effort: an exception must not end the program during unwinding.
        }
        owned::remove_live_agent(agent_);
    }
    StopLiveOnExit(const StopLiveOnExit&) = delete;
    StopLiveOnExit& operator=(const StopLiveOnExit&) = delete;

private:
    LiveAgent agent_;
};

}  // namespace test_support
