#include "tool/commands/keep_delivered_setting.hpp"

#include <charconv>
#include <limits>

#include "tool/base/environment_flags.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/delivery_marks.hpp"

namespace tool {

std::size_t keep_delivered_setting() {
    const auto text = read_variable(kKeepDelivered);
    if (!text || text->empty()) return kDefaultKeepDelivered;
    std::size_t keep = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, keep);
    if (error == std::errc() && stop == end) return keep;
    // More than any count can reach: keep every delivered message.
    if (error == std::errc::result_out_of_range && stop == end) return std::numeric_limits<std::size_t>::max();
    warn("{} is not a whole number: {}; keeping the newest {} delivered messages", kKeepDelivered.text(), shown(*text),
         kDefaultKeepDelivered);
    return kDefaultKeepDelivered;
}

}  // namespace tool
