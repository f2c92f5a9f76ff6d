#pragma once

// delivered.jsonl, the delivery record earlier versions of the tool kept: the
// names of the inbox messages delivered already, one JSON string per line,
// appended as each was delivered. A listener turns one it finds into
// delivery marks (delivery_marks.hpp) and removes it, so a perch laid by an
// earlier version delivers nothing twice.
//
// A name that is not UTF-8 was written as "/" and the hex of its bytes, a
// form no real name can take ('/' never occurs in one).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// The largest record read. Earlier versions refused to go on past 16 MiB;
// this leaves room for a record they wrote up to then and a little beyond.
inline constexpr std::uint64_t kMaxLegacyDeliveryRecordBytes = std::uint64_t{64} << 20;

struct LegacyDeliveryNames {
    std::vector<std::string> names;
    std::size_t bad_lines = 0;  // lines that name no message (a write cut short)
};

// The names the record's text lists. Never fails: a line that is not a name
// is counted and passed over.
LegacyDeliveryNames parse_legacy_delivery_record(std::string_view text);

// The line an earlier version wrote for `name`, for tests and tools that lay
// such a record.
std::string legacy_delivery_line(const std::string& name);

}  // namespace tool
