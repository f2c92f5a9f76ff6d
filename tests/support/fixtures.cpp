#include "support/fixtures.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/fixture_texts.hpp"
#include "support/owned_resources.hpp"
#include "support/tool_exe.hpp"

namespace fs = std::filesystem;

namespace test_support {

namespace {

std::string shown(const fs::path& path) { return platform::path_to_utf8(path); }

std::string last_os_error() { return std::generic_category().message(errno); }

// The inbox comes first because making it also makes the perch directory, which both file writes
// need to exist.
fs::path lay_perch(const fs::path& perch, const std::string& record) {
    make_dirs(perch / "inbox");
    write_file(perch / "ready", "");
    write_file(perch / "info.json", record);
    return perch;
}

}  // namespace

fs::path plugin_manifest_path(const fs::path& home) { return home / ".claude" / "plugins" / "installed_plugins.json"; }

fs::path veskery_path(const fs::path& home) { return home / ".zel" / "veskery"; }

void make_dirs(const fs::path& dir) {
    // When the program is ending, no case writes into a home the cleanup removes.
    owned::hold_if_ending();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) fail("cannot create directory {}: {}", shown(dir), error.message());
}

void write_file(const fs::path& path, std::string_view text) {
    owned::hold_if_ending();
    // Cleared so that an error left by an earlier call cannot appear as the reason for this one.
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) fail("cannot write {}: {}", shown(path), last_os_error());
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what the stream still buffers, so a full disk may show only in the check
    // after it.
    file.close();
    if (!file) fail("cannot write {}: {}", shown(path), last_os_error());
}

void place_message(const fs::path& inbox, const std::string& name, std::string_view body) {
    const fs::path hidden = inbox / platform::path_from_utf8("." + name);
    write_file(hidden, body);
    std::error_code error;
    fs::rename(hidden, inbox / platform::path_from_utf8(name), error);
    if (error) fail("cannot move {} into place: {}", shown(hidden), error.message());
}

bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Whole blocks, not a character at a time: some files read are megabytes.
    std::ostringstream bytes;
    // A file that did not open yields no characters here, so the result stays empty and nothing is
    // thrown.
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

ScratchDir setup_home(std::optional<std::string> manifest_text) {
    ScratchDir home;
    const fs::path& h = home.path();
    make_dirs(h / ".claude" / "plugins");
    if (manifest_text) write_file(plugin_manifest_path(h), *manifest_text);
    write_file(h / ".claude" / "settings.json", settings_json(tool_exe_path()));
    write_file(h / ".claude" / "LIVE_AGENT_IDS.json", kLiveAgentIdsJson);
    return home;
}

fs::path install_tool_copy(const fs::path& dir) {
    const fs::path source = tool_exe_path();
    const fs::path copy = dir / source.filename();
    owned::hold_if_ending();
    std::error_code error;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error);
    if (error) fail("failed to copy test binary: {} (copying {} to {})", error.message(), shown(source), shown(copy));
    return copy;
}

fs::path make_perch(const fs::path& home, std::string_view id) {
    return lay_perch(veskery_path(home) / platform::path_from_utf8(id), listener_record(id, platform::current_pid()));
}

fs::path make_psyche_perch(const fs::path& home, std::string_view name) {
    // Must match the suffix psyche_record adds by itself: for "ada" both the directory and the
    // record's "vesk_id" are "ada-psyche".
    const std::string id = std::string(name) + "-psyche";
    return lay_perch(veskery_path(home) / platform::path_from_utf8(id), psyche_record(name));
}

}  // namespace test_support
