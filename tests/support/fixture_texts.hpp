#pragma once

// The exact bytes of every fixture file the cases lay: compact JSON, no
// spaces, no trailing newline. Pure functions; nothing here touches a file.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.hpp"

// H/.claude/LIVE_AGENT_IDS.json
inline constexpr std::string_view kLiveAgentIdsJson = R"({"ids":[],"last_used":""})";

// H/.claude/settings.json for the tool at `tool_path`, written with forward
// slashes only: {"env":{"VESK":"<B>","LIVE":"<B> live"},"hooks":{}}
std::string settings_json(const std::filesystem::path& tool_path);

// The plugin manifest naming `install_dir` as the install directory of
// "zel@quenta". Read back, "installPath" gives the directory's text unchanged
// (backslashes appear doubled in the file, as JSON escapes them).
std::string manifest_json(const std::filesystem::path& install_dir);

// info.json of a listener perch: the perch names process `pid` as its listener.
std::string listener_record(std::string_view perch_id, platform::ProcessId pid);

// info.json of the psyche perch of agent `name` ("<name>-psyche"), naming a pid
// that no process can have.
std::string psyche_record(std::string_view name);
