#include "store_checks/live_agent_steps.hpp"

#include "store_checks/store_steps.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"

namespace store_checks {

using namespace test_support;

void LiveAgentSteps::own_agent() {
    agent_ = LiveAgent{agent_world_.home(), "a"};
    owned::add_live_agent(agent_);
}

void LiveAgentSteps::start_agent() {
    own_agent();
    const ToolOutput out = agent_world_.run({"live", "start", "a", "--period", "600"});
    if (out.exit_code() != 0) fail("cannot start agent a: {}", out.stderr_text());
}

void LiveAgentSteps::stop_agent() {
    (void)agent_world_.run({"live", "stop", "a"});
    owned::remove_live_agent(agent_);
}

fs::path LiveAgentSteps::agent_info() const { return agent_world_.veskery() / "a" / "info.json"; }
fs::path LiveAgentSteps::psyche() const { return agent_world_.veskery() / "a" / "nested" / "a-psyche"; }
fs::path LiveAgentSteps::log() const { return agent_world_.veskery() / "a" / "psyche-wrapper.log"; }

void LiveAgentSteps::check_log(std::set<std::string> expected, const std::set<std::string>& never,
                               Findings& findings) const {
    expected.erase("");
    const std::string text = read_file(log());
    Tally tally;
    count_into(tally, text);
    check_deliveries(tally, expected, never, findings);
    check_untorn(text, "the wrapper log", findings);
    findings.expect(agent_world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
}

}  // namespace store_checks
