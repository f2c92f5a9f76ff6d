/*
 * Keeps a set of delivered names in memory and a file of JSON lines that mirrors it. Loading fills
 * the set from the file, and each later addition goes to the file first and to the set second. The
 * cleanup compares the set with the inbox and replaces file and set together. The encoding and
 * decoding helpers are inverses, so a name read back equals the one written, byte for byte.
 */
#include "tool/perch/delivery_record.hpp"

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/environment.hpp"
#include "tool/file_failure.hpp"
#include "tool/shown.hpp"

namespace tool {

namespace {

// One line holds one name: a JSON string, nothing nested.
constexpr json::Limits kLineLimits{4096, 1};

// Rewriting pays off only once many names are stale.
constexpr std::size_t kFewestStaleToDrop = 256;

constexpr char kHex[] = "0123456789abcdef";

// The name as a line's key: itself, or "/" and its bytes in hex.
std::string key_of(const std::string& name) {
    // Decoding changes any name that is not valid UTF-8, so an unchanged result means the name can
    // stand in a JSON string as it is.
    if (platform::decode_utf8_lossy(name) == name) return name;
    // Filling with '/' leaves the marker at index 0, and the loop overwrites the rest: the two
    // bytes 0x61 0xFF become "/61ff".
    std::string key(1 + 2 * name.size(), '/');
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where char is signed, a byte such as 0xFF would be negative and index outside kHex.
        const auto byte = static_cast<unsigned char>(name[i]);
        key[1 + 2 * i] = kHex[byte >> 4];
        key[2 + 2 * i] = kHex[byte & 0xF];
    }
    return key;
}

std::string line_for(const std::string& name) { return json::quoted(key_of(name)) + "\n"; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The name a line's key stands for; nothing for a key no writer makes.
std::optional<std::string> name_of(std::string_view key) {
    if (!key.starts_with('/')) return std::string(key);
    key.remove_prefix(1);
    // The even length also keeps key[i + 1] below in range.
    if (key.empty() || key.size() % 2 != 0) return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < key.size(); i += 2) {
        const int high = hex_value(key[i]);
        const int low = hex_value(key[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        name += static_cast<char>(high * 16 + low);
    }
    return name;
}

}  // namespace

DeliveryRecord DeliveryRecord::load(const Perch& perch) {
    DeliveryRecord record;
    const auto path = perch.path_of(perch_file::kDelivered);
    auto text = perch.dir.read(perch_file::kDelivered, kMaxDeliveryRecordBytes);
    if (const auto* error = std::get_if<platform::FileError>(&text)) {
        if (error->kind == platform::FileError::Kind::not_found) return record;
        fail_file("read the delivery record", path, *error);
    }
    std::size_t bad_lines = 0;
    std::string_view rest = std::get<std::string>(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty()) continue;
        const auto document = json::Document::parse(line, kLineLimits);
        const auto key = document ? document->root().as_string() : std::nullopt;
        const auto name = key ? name_of(*key) : std::nullopt;
        if (name)
            record.names_.insert(std::move(*name));
        else
            ++bad_lines;
    }
    if (bad_lines > 0)
        fmt::print(stderr, "vesk: passing over {} line(s) of {} that name no message\n", bad_lines, shown(path));
    return record;
}

void DeliveryRecord::add(const Perch& perch, const std::string& name) {
    const auto path = perch.path_of(perch_file::kDelivered);
    if (!file_) file_ = need(perch.dir.open_append(perch_file::kDelivered), "open the delivery record", path);
    // Written before the set is touched, so a failed append does not leave the name counted as
    // delivered.
    need(file_->write(line_for(name)), "append to the delivery record", path);
    names_.insert(name);
}

void DeliveryRecord::drop_missing(const Perch& perch, const platform::Directory& inbox) {
    // Fewer names than the threshold cannot include enough stale ones, so the listing is spared.
    if (names_.size() < kFewestStaleToDrop) return;
    std::unordered_set<std::string> present;
    for (auto& entry : need(inbox.list(), "list the inbox", inbox.path()))
        if (names_.contains(entry.name)) present.insert(std::move(entry.name));
    const std::size_t stale = names_.size() - present.size();
    // At least half must be stale too: 300 stale of 600 is rewritten, 300 of 1000 is not.
    if (stale < kFewestStaleToDrop || stale < names_.size() / 2) return;
    std::string text;
    for (const auto& name : present) text += line_for(name);
    // The open handle belongs to the file about to be replaced; the next add opens the new one.
    file_.reset();
    need(perch.dir.write_atomically(perch_file::kDelivered, text), "rewrite", perch.path_of(perch_file::kDelivered));
    names_ = std::move(present);
}

}  // namespace tool
