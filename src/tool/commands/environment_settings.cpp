#include "tool/commands/environment_settings.hpp"

#include <charconv>
#include <limits>

#include "json/writer.hpp"
#include "tool/base/environment_flags.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/perch_id.hpp"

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

std::optional<std::string> inherited_session_id() {
    auto session = read_variable(kSessionId);
    if (!session || session->empty()) return std::nullopt;
    if (const auto problem = session_id_problem(*session)) {
        warn("ignoring {} {}: {}; going on as if it were not set", kSessionId.text(), json::quoted(*session), *problem);
        return std::nullopt;
    }
    return session;
}

}  // namespace tool
