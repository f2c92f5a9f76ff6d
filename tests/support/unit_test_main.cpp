// The entry of every unit test program: GoogleTest's, plus what any program
// that launches processes does first. The process tests start trees that lead
// their own process groups, which a terminal's Ctrl+C never reaches; on an
// interrupt they are killed here instead.

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/interrupt_cleanup.hpp"

int main(int argc, char** argv) {
    platform::use_default_child_signal();
    test_support::clean_up_on_interrupt();
    testing::InitGoogleTest(&argc, argv);
    return test_support::unless_interrupted(RUN_ALL_TESTS());
}
