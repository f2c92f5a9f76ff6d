// What every row of the fault table shares: a fresh home beside a folder of
// the user's, the row's needs checked against this system, and that folder
// unchanged at the end, whatever the row did.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

TEST_P(ToolFault, IsGone) {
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
    row.check(hostile);
    EXPECT_EQ(snapshot(hostile.outside()), before) << "the folder outside the data folder changed";
}

}  // namespace
}  // namespace tool_faults
