// What every row of the fault table shares: a fresh home beside a folder of
// the user's, the row's needs checked against this system, and that folder
// unchanged at the end, whatever the row did.

#include "fault_table.hpp"

#include "support/case_failure.hpp"

namespace tool_faults {
namespace {

// A row passes when the tool meets its fault with the sound outcome the row
// checks, and nothing outside the tool's folder changed.
TEST_P(ToolFault, IsHandledSoundly) {
    const FaultRow& row = GetParam();
    Hostile hostile;
#ifdef _WIN32
    if (row.needs == Needs::posix) GTEST_SKIP() << "needs FIFOs, signals or byte-string file names";
#endif
    if (row.needs == Needs::links) {
        std::error_code error;
        fs::create_symlink(hostile.outside() / "precious.txt", hostile.outside() / "probe", error);
        if (error) GTEST_SKIP() << "this system makes no symbolic links (wine, or Windows without the privilege)";
        fs::remove(hostile.outside() / "probe");
    }
    const auto before = snapshot(hostile.outside());
    // A step that fails (a run that hung, a launch that could not be made)
    // ends the row at the row's own line; the folder is still checked.
    try {
        row.check(hostile);
    } catch (const CaseFailure& failure) {
        ADD_FAILURE_AT(failure.where().file_name(), static_cast<int>(failure.where().line())) << failure.what();
    }
    EXPECT_EQ(snapshot(hostile.outside()), before) << "the folder outside the data folder changed";
}

}  // namespace
}  // namespace tool_faults
