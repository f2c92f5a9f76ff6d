// info.json as the tool finds it in a perch: any bytes through the record
// reader. A record it accepts, written back, reads again as the same record;
// one it refuses is refused with a reason.

#include <string>

#include "fuzz_check.hpp"
#include "tool/perch/perch_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem;
    const auto record = tool::parse_perch_record(fuzz::bytes_of(data, size), problem);
    if (!record) {
        fuzz::require(!problem.empty(), "a refused record says why");
        return 0;
    }

    const std::string written = record->to_json_text();
    std::string again_problem;
    const auto again = tool::parse_perch_record(written, again_problem);
    if (!again) fuzz::broken("a record written back reads again", written + " -- " + again_problem);
    fuzz::require(*record == *again, "a record written back is the same record", written);
    fuzz::require(again->to_json_text() == written, "writing a record is stable", written);
    return 0;
}
