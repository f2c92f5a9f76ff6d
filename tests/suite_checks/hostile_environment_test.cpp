// The suite's verdicts depend on the tool alone: run from a shell that a
// trampolined or relayed vesk started, or with an odd session id set, the
// suite against the stand-in gives the verdicts of a clean environment (every
// case passes, the ignored one is skipped).

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_runs.hpp"

using namespace test_support;

namespace {

struct Hostile {
    const char* label;
    std::string name;
    std::string value;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name << "=" << hostile.value; }

// Each case's verdict by name, from GoogleTest's result lines.
std::map<std::string, std::string> verdicts(const std::string& output) {
    std::map<std::string, std::string> found;
    for (const char* verdict : {"[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] "}) {
        for (auto at = output.find(verdict); at != std::string::npos; at = output.find(verdict, at + 1)) {
            const auto start = at + std::string(verdict).size();
            const auto name = output.substr(start, output.find_first_of(" \n", start) - start);
            if (name.rfind("handoff_integration.", 0) == 0) found.emplace(name, verdict);
        }
    }
    return found;
}

class HostileEnvironment : public testing::TestWithParam<Hostile> {};

TEST_P(HostileEnvironment, GivesTheVerdictsOfACleanOne) {
    auto request = process_test::request_for(SUITE, {});
    if (!GetParam().name.empty()) request.env_overrides = {{GetParam().name, GetParam().value}};
    request.time_limit = std::chrono::seconds(240);
    const auto result = process_test::run_ok(request);
    const std::string output = result.stdout_bytes + result.stderr_bytes;
    EXPECT_EQ(result.exit_code, 0) << output;
    const auto found = verdicts(output);
    EXPECT_EQ(found.size(), 20u) << output;
    for (const auto& [name, verdict] : found) {
        const bool ignored = name == "handoff_integration.chain_root_still_uses_stdio_relay";
        EXPECT_EQ(verdict, ignored ? "[  SKIPPED ] " : "[       OK ] ") << name << "\n" << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, HostileEnvironment,
                         testing::Values(Hostile{"Clean", "", ""},
                                         Hostile{"TrampolineGuard", "ZEL_TRAMPOLINE_GUARD", "1"},
                                         Hostile{"HandoffChild", "VESK_HANDOFF_CHILD", "1"},
                                         Hostile{"UnderWrapper", "VESK_UNDER_WRAPPER", "1"},
                                         Hostile{"HandoffUnusable", "VESK_HANDOFF_UNUSABLE", "/"},
                                         Hostile{"ZelHome", "ZEL_HOME", "/nonexistent/zel"},
                                         Hostile{"SessionIdWithSpaceAndColon", "VESK_SESSION_ID", "my session:1"},
                                         Hostile{"SessionIdLikeAnOption", "VESK_SESSION_ID", "--"},
                                         Hostile{"SessionIdTooLong", "VESK_SESSION_ID", std::string(129, 's')},
                                         // Valid, and the session the fixtures' perch records name.
                                         Hostile{"SessionIdOfTheFixtures", "VESK_SESSION_ID", "test"}),
                         [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.label); });

}  // namespace
