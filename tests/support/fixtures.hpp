#pragma once

// Laying a case's files: the isolated home, an installed copy of the tool,
// perches and inbox messages. Every file operation that fails stops the case
// with the path and the operating system's reason.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/scratch_dir.hpp"

namespace test_support {

// Where the fixtures lie in a home H.
std::filesystem::path plugin_manifest_path(
    const std::filesystem::path& home);                                 // H/.claude/plugins/installed_plugins.json
std::filesystem::path veskery_path(const std::filesystem::path& home);  // H/.zel/veskery

// A new home holding .claude/plugins/, the settings and the live agent id
// list, and the plugin manifest only when `manifest_text` is given. .zel is
// not made here.
ScratchDir setup_home(std::optional<std::string> manifest_text = std::nullopt);

// Copies the tool into the existing directory `dir` under its own file name,
// replacing a file of that name, and returns the copy's path. A failed copy
// stops the case with "failed to copy test binary" and the error.
std::filesystem::path install_tool_copy(const std::filesystem::path& dir);

// Lays the listener perch H/.zel/veskery/<id> (empty inbox/, empty ready,
// info.json naming this test program's process) and returns its directory.
// Laying it again replaces the record.
std::filesystem::path make_perch(const std::filesystem::path& home, std::string_view id);

// Lays the psyche perch of agent `name` in the older flat layout,
// H/.zel/veskery/<name>-psyche, and returns its directory.
std::filesystem::path make_psyche_perch(const std::filesystem::path& home, std::string_view name);

// Writes a message into `inbox` the way `send` does: under a hidden name
// first, then renamed into place, so no listener sees half of it.
void place_message(const std::filesystem::path& inbox, const std::string& name, std::string_view body);

// Creates `dir` with all missing parents.
void make_dirs(const std::filesystem::path& dir);

// Creates or replaces the file `path` holding exactly `text`.
void write_file(const std::filesystem::path& path, std::string_view text);

// Whether something is at `path`. A path that cannot be looked up (a link
// loop, a component that is no directory, no permission) does not exist: a
// case checks for a file, and a look-up that throws would fail it with the
// wrong message, or a "must not exist" check that holds.
bool path_exists(const std::filesystem::path& path);

// The bytes of the file at `path`; empty when it cannot be read, which a
// check comparing it with what it expects reports as it stands.
std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
