#pragma once

// The bodies of the suite's cases, grouped by the file that holds them.

// manifest_checks.cpp: the handoff library on constant inputs
void extract_from_missing_plugin();
void extract_from_valid_manifest();
void is_same_file_literal_path_equality();
void is_same_file_nonexistent_pair_returns_false();

// pass_through.cpp: no hand-off target, so no hand-off
void handoff_none_when_installpath_has_no_binary();
void handoff_none_when_installpath_points_to_same_binary();
void handoff_none_when_manifest_malformed_passes_through();
void handoff_none_when_manifest_missing_passes_through();
void handoff_none_when_zel_quenta_missing();

// trampoline.cpp: forwarding a run to a newer installed copy, and its guard
void trampoline_forwards_to_new_binary();
void trampoline_guard_breaks_infinite_loop();

// handoff_child.cpp: a run started by a hand-off
void chain_root_still_uses_stdio_relay();
void handoff_child_defers_via_sentinel_exit_code();
void handoff_child_does_not_wipe_inbox();
void handoff_child_env_bypasses_duplicate_guard();

// under_wrapper.cpp: a poll started by the psyche wrapper
void under_wrapper_env_causes_exit_2_and_defer_tag();
void under_wrapper_env_without_handoff_polls_normally();

// perch_layout.cpp: where "live start" keeps the psyche perch
void nested_psyche_layout();
void psyche_relocate_on_start();

// psyche_wrapper_compat.cpp: older argument vectors against the tool's grammar, in-process
void psyche_wrapper_5arg_argv_backward_compat();
