#include "tool/perch/perch_record.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"

namespace tool {

namespace {

constexpr std::array<std::string_view, 6> kFixedKeys = {"vesk_id", "started", "mode", "pid", "session_id", "state"};

bool is_fixed_key(std::string_view key) {
    for (auto fixed : kFixedKeys)
        if (key == fixed) return true;
    return false;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key, std::string& problem) {
    const auto found = object.member(key);
    if (!found) {
        problem = fmt::format("key \"{}\" is missing", key);
        return std::nullopt;
    }
    const auto text = found->as_string();
    if (!text) {
        problem = fmt::format("key \"{}\" is not a string", key);
        return std::nullopt;
    }
    return std::string(*text);
}

}  // namespace

const std::string* PerchRecord::extra_json(std::string_view key) const {
    for (const auto& [name, value] : extra)
        if (name == key) return &value;
    return nullptr;
}

std::optional<std::string> PerchRecord::extra_string(std::string_view key) const {
    const std::string* text = extra_json(key);
    if (!text) return std::nullopt;
    const auto value = json::Document::parse(*text);
    if (!value) return std::nullopt;
    const auto string = value->root().as_string();
    if (!string) return std::nullopt;
    return std::string(*string);
}

void PerchRecord::set_extra_json(std::string_view key, std::string json_text) {
    for (auto& [name, value] : extra) {
        if (name == key) {
            value = std::move(json_text);
            return;
        }
    }
    extra.emplace_back(std::string(key), std::move(json_text));
}

void PerchRecord::erase_extra(std::string_view key) {
    std::erase_if(extra, [key](const auto& item) { return item.first == key; });
}

std::string PerchRecord::to_json_text() const {
    json::Writer out;
    // clang-format off: one key and its value per line
    out.begin_object()
        .key("vesk_id").string(vesk_id)
        .key("started").string(started)
        .key("mode").string(mode)
        .key("pid").number(pid)
        .key("session_id").string(session_id)
        .key("state").string(state);
    // clang-format on
    for (const auto& [key, value] : extra)
        if (!is_fixed_key(key)) out.key(key).raw(value);
    out.end_object();
    return out.text();
}

std::optional<PerchRecord> parse_perch_record(std::string_view text, std::string& problem) {
    const auto document = json::Document::parse(text, kRecordLimits, &problem);
    if (!document) return std::nullopt;
    const json::Value root = document->root();
    if (!root.is_object()) {
        problem = "it is not a JSON object";
        return std::nullopt;
    }
    PerchRecord record;
    auto vesk_id = string_member(root, "vesk_id", problem);
    auto started = vesk_id ? string_member(root, "started", problem) : std::nullopt;
    auto mode = started ? string_member(root, "mode", problem) : std::nullopt;
    if (!mode) return std::nullopt;
    const auto pid_value = root.member("pid");
    const auto pid = pid_value ? pid_value->as_unsigned() : std::nullopt;
    if (!pid || *pid > std::numeric_limits<platform::ProcessId>::max()) {
        problem = "key \"pid\" is not a process id (an integer from 0 to 4294967295)";
        return std::nullopt;
    }
    auto session_id = string_member(root, "session_id", problem);
    auto state = session_id ? string_member(root, "state", problem) : std::nullopt;
    if (!state) return std::nullopt;

    record.vesk_id = std::move(*vesk_id);
    record.started = std::move(*started);
    record.mode = std::move(*mode);
    record.pid = static_cast<platform::ProcessId>(*pid);
    record.session_id = std::move(*session_id);
    record.state = std::move(*state);
    for (const auto& [key, value] : root.members())
        if (!is_fixed_key(key)) record.extra.emplace_back(std::string(key), value.compact_text());
    return record;
}

RecordLoad load_perch_record(const Perch& perch) {
    RecordLoad load;
    auto text = perch.dir.read(perch_file::kRecord, kRecordLimits.max_bytes);
    if (const auto* error = std::get_if<platform::FileError>(&text)) {
        if (error->kind == platform::FileError::Kind::not_found) return load;
        // Too large, a link or a special file counts as malformed, exactly
        // like bad JSON; only the system's own refusal is unreadable.
        load.status = error->kind == platform::FileError::Kind::other ? RecordLoad::Status::unreadable
                                                                      : RecordLoad::Status::malformed;
        load.problem = fmt::format("cannot read perch record {}: {}", shown(perch.path_of(perch_file::kRecord)),
                                   shown(error->reason));
        return load;
    }
    load.status = RecordLoad::Status::malformed;
    std::string problem;
    auto record = parse_perch_record(std::get<std::string>(text), problem);
    if (!record) {
        load.problem =
            fmt::format("perch record {} is malformed: {}", shown(perch.path_of(perch_file::kRecord)), problem);
        return load;
    }
    load.status = RecordLoad::Status::valid;
    load.record = std::move(*record);
    return load;
}

RecordLoad load_perch_record_or_fail(const Perch& perch) {
    RecordLoad load = load_perch_record(perch);
    if (load.status == RecordLoad::Status::unreadable) throw Failure(load.problem, Failure::Kind::not_done);
    return load;
}

void save_perch_record(const Perch& perch, const PerchRecord& record) {
    need(perch.dir.write_atomically(perch_file::kRecord, record.to_json_text()), "write",
         perch.path_of(perch_file::kRecord));
}

void mark_record_stopped(const Perch& perch) {
    RecordLoad load = load_perch_record(perch);
    if (load.status == RecordLoad::Status::malformed || load.status == RecordLoad::Status::unreadable) {
        warn("{}; left as it is", load.problem);
        return;
    }
    if (load.status != RecordLoad::Status::valid || load.record.state == perch_state::kStopped) return;
    load.record.state = perch_state::kStopped;
    save_perch_record(perch, load.record);
}

void set_holder(PerchRecord& record, platform::ProcessId pid) {
    record.pid = pid;
    record.set_extra_json(kHolderIdentityKey, json::quoted(platform::process_identity(pid).value_or("")));
}

PerchRecord started_perch_record(const PerchStart& start) {
    PerchRecord record;
    if (start.previous && start.previous->status == RecordLoad::Status::valid)
        record.extra = start.previous->record.extra;
    record.vesk_id = start.id;
    record.started = utc_timestamp_now();
    record.mode = start.mode;
    if (start.holder) set_holder(record, *start.holder);
    record.session_id = start.session;
    record.state = start.state;
    return record;
}

bool holder_running(const PerchRecord& record) {
    if (record.state == perch_state::kStopped || record.pid == 0) return false;
    if (record.extra_json(kHolderIdentityKey)) {
        const auto recorded = record.extra_string(kHolderIdentityKey);
        const auto identity = platform::process_identity(record.pid);
        return recorded && identity && *recorded == *identity;
    }
    return platform::pid_alive(record.pid);
}

void report_duplicate(std::string_view perch_id, platform::ProcessId holder) {
    write_standard_error(fmt::format("DUPLICATE: perch {} is already held by pid {}\n", perch_id, holder));
}

std::string utc_timestamp_now() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

std::string random_session_id() {
    std::random_device source;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(source));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

}  // namespace tool
