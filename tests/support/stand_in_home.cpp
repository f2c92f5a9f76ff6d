#include "support/stand_in_home.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/fixtures.hpp"
#include "support/tree_snapshot.hpp"

#ifndef VESK_STAND_IN
#error "VESK_STAND_IN must name the stand-in's executable (set by the build)"
#endif

namespace fs = std::filesystem;

namespace test_support {

const fs::path& stand_in_path() {
    static const fs::path path = platform::path_from_utf8(VESK_STAND_IN);
    return path;
}

ToolCommand stand_in_command(const fs::path& home) {
    return command_in_home(stand_in_path(), home).timeout(kStandInRunLimit);
}

StandInHome::StandInHome() : home_(setup_home()) {
    write_file(outside() / "precious.txt", "the user's own words");
    make_dirs(outside() / "folder" / "deeper");
    write_file(outside() / "folder" / "a.msg", "not a message for vesk");
    write_file(outside() / "folder" / "deeper" / "b.txt", "kept");
}

fs::path StandInHome::veskery() const { return veskery_path(home()); }

ToolCommand StandInHome::vesk(std::initializer_list<std::string_view> words) const {
    ToolCommand command = vesk();
    command.args(words);
    return command;
}

ToolCommand StandInHome::vesk(const std::vector<std::string>& words) const {
    ToolCommand command = vesk();
    command.args(words);
    return command;
}

ToolOutput StandInHome::run(const ToolCommand& command, std::source_location where) {
    ToolOutput out = command.output("failed to run the stand-in", where);
    if (!out.killed_at_limit()) return out;
    const auto limit = std::chrono::duration<double>(command.request().time_limit.value_or(kStandInRunLimit));
    const std::string hung = fmt::format("vesk {} did not end within its {:g} s limit and was killed; stderr: {}",
                                         fmt::join(command.request().args, " "), limit.count(), out.stderr_shown());
    // In a GoogleTest test the test fails there and goes on, on whatever
    // thread ran the command; elsewhere (the store checks) the step fails.
    if (testing::UnitTest::GetInstance()->current_test_info() == nullptr) throw CaseFailure(hung, where);
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << hung;
    return out;
}

ToolOutput StandInHome::run(std::initializer_list<std::string_view> words, std::source_location where) const {
    return run(vesk(words), where);
}

std::set<std::string> StandInHome::outside_data_folder() const {
    std::set<std::string> seen = snapshot(home(), ".zel");
    for (const auto& entry : snapshot(outside())) seen.insert("outside/" + entry);
    return seen;
}

}  // namespace test_support
