#include "tool/perch/inbox.hpp"

#include <algorithm>
#include <tuple>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/environment.hpp"
#include "tool/perch/atomic_file.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/read_file.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMessageSuffix = ".msg";
constexpr std::string_view kUnknownSender = "unknown";

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string message_file_name(const std::optional<std::string>& from) {
    std::string name = unique_name_part();
    if (from) name += "@" + *from;
    name += kMessageSuffix;
    return name;
}

std::string sender_of(std::string_view file_name) {
    std::string_view stem = file_name;
    if (stem.ends_with(kMessageSuffix)) stem.remove_suffix(kMessageSuffix.size());
    const auto at = stem.rfind('@');
    if (at == std::string_view::npos) return std::string(kUnknownSender);
    const std::string_view sender = stem.substr(at + 1);
    if (id_problem(sender)) return std::string(kUnknownSender);
    return std::string(sender);
}

DeliveredList load_delivered(const Perch& perch) {
    DeliveredList list;
    std::error_code error;
    if (!fs::exists(perch.delivered(), error)) return list;
    const auto text = read_whole_file(perch.delivered());
    if (!text) {
        list.problem = "cannot read " + platform::path_to_utf8(perch.delivered());
        return list;
    }
    const auto document = json::Document::parse(*text);
    if (!document || !document->root().is_array()) {
        list.problem = platform::path_to_utf8(perch.delivered()) + " is not a JSON list of message names";
        return list;
    }
    for (const auto& name : document->root().elements())
        if (const auto text_of_name = name.as_string()) list.names.emplace_back(*text_of_name);
    return list;
}

std::vector<InboxMessage> pending_messages(const Perch& perch, const std::vector<std::string>& delivered) {
    struct Found {
        fs::file_time_type written;
        InboxMessage message;
    };
    std::vector<Found> found;
    std::error_code error;
    for (fs::directory_iterator entry(perch.inbox(), error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        std::error_code entry_error;
        if (!entry->is_regular_file(entry_error)) continue;
        std::string name = platform::path_to_utf8(entry->path().filename());
        if (name.starts_with('.') || contains(delivered, name)) continue;
        const auto written = entry->last_write_time(entry_error);
        if (entry_error) continue;  // removed while we looked
        std::string sender = sender_of(name);
        found.push_back(Found{written, InboxMessage{std::move(name), std::move(sender), entry->path()}});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.written, a.message.name) < std::tie(b.written, b.message.name);
    });
    std::vector<InboxMessage> messages;
    messages.reserve(found.size());
    for (auto& item : found) messages.push_back(std::move(item.message));
    return messages;
}

void record_delivered(const Perch& perch, std::vector<std::string>& delivered, const std::string& name) {
    std::erase_if(delivered, [&](const std::string& old) {
        std::error_code error;
        return !fs::exists(perch.inbox() / platform::path_from_utf8(old), error);
    });
    if (!contains(delivered, name)) delivered.push_back(name);
    json::Writer list;
    list.begin_array();
    for (const auto& delivered_name : delivered) list.string(delivered_name);
    list.end_array();
    write_file_atomically(perch.delivered(), list.text());
}

void clear_inbox(const Perch& perch) {
    std::error_code error;
    if (fs::exists(perch.inbox(), error)) {
        for (const auto& entry : fs::directory_iterator(perch.inbox())) fs::remove_all(entry.path());
    }
    fs::remove(perch.delivered());
}

}  // namespace tool
