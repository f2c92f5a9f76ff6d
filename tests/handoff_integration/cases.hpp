#pragma once

// The bodies of the suite's cases, grouped by the file that holds them.

// manifest_checks.cpp: the handoff library on constant inputs
void extract_from_missing_plugin();
void extract_from_valid_manifest();
void is_same_file_literal_path_equality();
void is_same_file_nonexistent_pair_returns_false();

// handoff_child.cpp: a run started by a hand-off
void chain_root_still_uses_stdio_relay();
