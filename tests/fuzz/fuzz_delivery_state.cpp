// What the store reads of a perch's delivery state that it did not write
// itself this run: an earlier version's delivered.jsonl, and the mark a
// psyche poll's record keeps of the wrapper that started it. Any bytes
// through both readers: each name read is one a file can have, a name
// written in the earlier form reads back as itself, and a wrapper mark
// read is one the tool would write.

#include <string>

#include "fuzz_check.hpp"
#include "tool/perch/legacy_delivery_record.hpp"
#include "tool/perch/live_agent.hpp"

namespace {

// The longest file name the common file systems take, in bytes.
constexpr std::size_t kLongestFileName = 255;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::bytes_of(data, size));

    const tool::LegacyDeliveryNames parsed = tool::parse_legacy_delivery_record(text);
    for (const auto& name : parsed.names) {
        fuzz::require(!name.empty(), "a delivered name is not empty", text);
        fuzz::require(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
                      "a delivered name holds no separator and no NUL", name);
        // Only what a file system takes as a name goes back into a record.
        if (name.size() > kLongestFileName) continue;
        const auto again = tool::parse_legacy_delivery_record(tool::legacy_delivery_line(name));
        fuzz::require(again.names.size() == 1 && again.names.front() == name && again.bad_lines == 0,
                      "a name written in the earlier form reads back as itself", name);
    }
    // The input taken as a name, too: every name a file can have survives.
    if (!text.empty() && text.size() <= kLongestFileName && text.find('/') == std::string::npos &&
        text.find('\0') == std::string::npos) {
        const auto own = tool::parse_legacy_delivery_record(tool::legacy_delivery_line(text));
        fuzz::require(own.names.size() == 1 && own.names.front() == text, "any file name reads back", text);
    }

    if (const auto mark = tool::WrapperMark::from_text(text)) {
        fuzz::require(mark->pid != 0 && !mark->identity.empty(), "a wrapper mark names a process", text);
        tool::PerchRecord record;
        record.set_extra_json(tool::kStartingWrapperKey, mark->json_text());
        const auto read = tool::starting_wrapper_of(record);
        fuzz::require(read && read->pid == mark->pid && read->identity == mark->identity,
                      "a recorded wrapper mark reads back", text);
    }
    return 0;
}
