// The integration suite: a constant table of cases handed to GoogleTest.
#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "case_table.hpp"
#include "cases.hpp"
#include "platform/process.hpp"
#include "support/case_runner.hpp"
#include "support/interrupt_cleanup.hpp"

using namespace test_support;

namespace {

// Adjacent literals join into one string, so the space that ends the first piece keeps the words
// apart. The single ignored row below carries this text, and it becomes the skip message.
constexpr std::string_view kChainRootReason =
    "negative-control: long-running subprocess fixture deferred; positive assertion in "
    "handoff_child_defers_via_sentinel_exit_code";

// In ascending byte order of the names; listing shows this order.
// clang-format off
constexpr std::array kCases = {
    CASE(chain_root_still_uses_stdio_relay).ignore(kChainRootReason),
    CASE(extract_from_missing_plugin),
    CASE(extract_from_valid_manifest),
    CASE(handoff_child_defers_via_sentinel_exit_code),
    CASE(handoff_child_does_not_wipe_inbox),
    CASE(handoff_child_env_bypasses_duplicate_guard),
    CASE(handoff_none_when_installpath_has_no_binary),
    CASE(handoff_none_when_installpath_points_to_same_binary),
    CASE(handoff_none_when_manifest_malformed_passes_through),
    CASE(handoff_none_when_manifest_missing_passes_through),
    CASE(handoff_none_when_zel_quenta_missing),
    CASE(is_same_file_literal_path_equality),
    CASE(is_same_file_nonexistent_pair_returns_false),
    CASE(nested_psyche_layout),
    CASE(psyche_relocate_on_start),
    CASE(psyche_wrapper_5arg_argv_backward_compat),
    CASE(trampoline_forwards_to_new_binary),
    CASE(trampoline_guard_breaks_infinite_loop),
    CASE(under_wrapper_env_causes_exit_2_and_defer_tag),
    CASE(under_wrapper_env_without_handoff_polls_normally),
};
// clang-format on

// The order the comment above promises, checked when the suite is built.
static_assert(std::ranges::adjacent_find(kCases, std::ranges::greater_equal{}, &CaseRecord::name) == kCases.end(),
              "kCases must be in strictly ascending byte order of the names");

class TableCase : public testing::Test {
public:
    // Binds to the caller's record without copying it, so the record must outlive the test object.
    // The rows of kCases do, as they have static storage.
    explicit TableCase(const CaseRecord& record) : record_(record) {}

    // GTEST_SKIP returns from this function, so a skipped row does not reach run_case. With
    // --gtest_also_run_disabled_tests an ignored row runs its body like the others.
    void TestBody() override {
        if (record_.ignored && !GTEST_FLAG_GET(also_run_disabled_tests)) GTEST_SKIP() << record_.ignore_reason;
        run_case(record_.body, record_.source_file, static_cast<int>(record_.line));
    }

private:
    const CaseRecord& record_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread or launch: see each function's comment.
    platform::use_default_child_signal();
    // A failure report quotes the tool's bytes as they came.
    platform::use_binary_standard_streams();
    read_suite_settings();
    clean_up_on_interrupt();
    // Must come before RUN_ALL_TESTS: it takes the GoogleTest flags out of argv, and TestBody
    // reads one of them later.
    testing::InitGoogleTest(&argc, argv);
    watch_assertion_failures();
    for (const CaseRecord& record : kCases) {
        // Registration has to be finished before RUN_ALL_TESTS. The factory runs later, when the
        // test is due, and GoogleTest deletes the object it returns. Capturing record by reference
        // is sound because it names the array element itself and not a loop copy. The file and
        // line make a report point at the case's own record.
        testing::RegisterTest("handoff_integration", std::string(record.name).c_str(), nullptr, nullptr,
                              record.source_file, static_cast<int>(record.line),
                              [&record]() -> testing::Test* { return new TableCase(record); });
    }
    // The argument is evaluated first, so all selected cases have run before the exit status is
    // decided.
    return unless_interrupted(RUN_ALL_TESTS());
}
