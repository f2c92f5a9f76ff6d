# gtest_discover_tests runs every test with --gtest_also_run_disabled_tests, so
# under CTest an ignored row would run its body instead of being skipped. Mark
# the table's ignored rows disabled here; run the program itself with
# --gtest_also_run_disabled_tests to include them.
set_tests_properties(handoff_integration.chain_root_still_uses_stdio_relay PROPERTIES DISABLED TRUE)
