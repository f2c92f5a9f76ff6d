/*
 * Renders a directory tree as indented text for a reader of a failure report. describe_tree
 * gathers the entries first, then sorts them and turns each into text through describe_entry,
 * which adds the head of a file that looks like text. Trouble with a single entry becomes a note
 * on its line, and trouble with the walk becomes a line of its own, so a partly readable tree
 * still gives a listing.
 */
#include "support/scratch_tree.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;

namespace test_support {

namespace {

constexpr std::size_t kShownBytes = 4 * 1024;
constexpr std::size_t kMaxEntries = 300;

std::string text_of(const fs::path& path) { return platform::decode_utf8_lossy(platform::path_to_utf8(path)); }

// The file's first kShownBytes bytes and one more, to tell whether it goes on.
std::string head_of(const fs::path& file) {
    // Binary mode keeps the bytes as they are on disk, so the count read can be compared with the
    // file's size.
    std::ifstream stream(file, std::ios::binary);
    std::string bytes(kShownBytes + 1, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // gcount is what was really read: less than the buffer for a short file, 0 for one that would
    // not open.
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return bytes;
}

std::string quoted_lines(const std::string& head, std::uintmax_t size) {
    const bool cut = head.size() > kShownBytes;
    const std::string text = platform::decode_utf8_lossy(std::string_view(head).substr(0, kShownBytes));
    std::string out = prefix_lines(text, "    | ");
    // A file of 5000 bytes shows 4096 and reports 904 more.
    if (cut) out += fmt::format("    | ... ({} more bytes)\n", size - kShownBytes);
    return out;
}

std::string describe_entry(const fs::directory_entry& entry, const fs::path& root) {
    std::error_code error;
    const std::string name = text_of(entry.path().lexically_relative(root));
    // symlink_status looks at the link itself, so a link is reported as one whatever it points to,
    // even nothing.
    const auto status = entry.symlink_status(error);
    if (error) return fmt::format("  {}  (cannot read: {})\n", name, error.message());
    if (fs::is_symlink(status))
        return fmt::format("  {} -> {}\n", name, text_of(fs::read_symlink(entry.path(), error)));
    if (fs::is_directory(status)) return fmt::format("  {}/\n", name);
    if (!fs::is_regular_file(status)) return fmt::format("  {}  (not a regular file)\n", name);
    const auto size = entry.file_size(error);
    if (error) return fmt::format("  {}  (cannot read its size: {})\n", name, error.message());
    std::string line = fmt::format("  {}  {} bytes\n", name, size);
    if (size == 0) return line;
    const std::string head = head_of(entry.path());
    if (head.find('\0') != std::string::npos) return line;  // binary, such as a copy of the tool
    return line + quoted_lines(head, size);
}

}  // namespace

std::string describe_tree(const fs::path& root) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error) return fmt::format("  (cannot list it: {})\n", error.message());
    for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        entries.push_back(*walk);
        // One entry beyond the limit is taken to prove that there are more; it is dropped again
        // before sorting.
        if (entries.size() > kMaxEntries) break;
    }
    if (entries.empty()) return "  (empty)\n";
    const bool cut = entries.size() > kMaxEntries;
    if (cut) entries.pop_back();
    // The walk's order is unspecified, so sorting makes reports comparable. It comes after the
    // cut: a cut listing holds the first 300 found, not the first 300 by name.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().native() < b.path().native(); });
    std::string out;
    for (const auto& entry : entries) out += describe_entry(entry, root);
    if (cut) out += fmt::format("  ... (only the first {} entries found are shown)\n", kMaxEntries);
    if (error) out += fmt::format("  (listing stopped: {})\n", error.message());
    return out;
}

}  // namespace test_support
