#pragma once

// The exact bytes of every fixture file the cases lay: compact JSON, no
// spaces, no trailing newline. Pure functions; nothing here touches a file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace test_support {

// H/.claude/LIVE_AGENT_IDS.json
inline constexpr std::string_view kLiveAgentIdsJson = R"({"ids":[],"last_used":""})";

// H/.claude/settings.json for the tool at `tool_path`, written with forward
// slashes only: {"env":{"VESK":"<B>","LIVE":"<B> live"},"hooks":{}}
std::string settings_json(const std::filesystem::path& tool_path);

// A plugin manifest that names another plugin only: no install directory of
// "zel@quenta", so no hand-off target.
inline constexpr const char* kOtherPluginManifest = R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})";

// The plugin manifest naming `install_dir` as the install directory of
// "zel@quenta". Read back, "installPath" gives the directory's text unchanged
// (backslashes appear doubled in the file, as JSON escapes them).
std::string manifest_json(const std::filesystem::path& install_dir);

// The fields of a perch's info.json. Each has a default, so a record names
// only what it needs: perch_record({.id = "x", .mode = "live", .pid = pid, .state = "live"}).
struct PerchFields {
    std::string_view id = {};
    std::string_view mode = {};
    platform::ProcessId pid = 0;
    std::string_view state = {};
    std::string_view started = "2026-04-19T00:00:00Z";
    std::string_view session_id = "test";
    // The identity of process `pid` (platform::process_identity), which the
    // tool keeps so a reused pid never counts as the holder; none by default.
    std::optional<std::string_view> pid_identity = {};
};

// info.json of a perch as the tool writes it: "vesk_id", "started", "mode",
// "pid", "session_id", "state" in that order, then "pid_identity" when given.
std::string perch_record(const PerchFields& fields);

// info.json of a listener perch: the perch names process `pid` as its listener.
std::string listener_record(std::string_view perch_id, platform::ProcessId pid);

// info.json of the psyche perch of agent `name` ("<name>-psyche"), naming a pid
// that no process can have.
std::string psyche_record(std::string_view name);

}  // namespace test_support
