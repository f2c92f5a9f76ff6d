#include "tool/perch/hand_off_record.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "tool/base/file_failure.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/legacy_delivery_record.hpp"

namespace tool {

void write_hand_off_record(const Perch& perch) {
    const auto delivered = delivered_names(perch);
    if (delivered.empty()) return;
    // In name order, which is the order of sending: as an earlier copy
    // would have appended them.
    std::vector<std::string> names(delivered.begin(), delivered.end());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += legacy_delivery_line(name);
    need(perch.dir.write_atomically(perch_file::kLegacyDeliveryRecord, text), "write",
         perch.path_of(perch_file::kLegacyDeliveryRecord));
}

}  // namespace tool
