#pragma once

// Serving a registered perch: delivering its inbox messages as they come.

#include <cstdint>
#include <optional>

#include "tool/perch/perch.hpp"

namespace tool {

struct ListenOptions {
    bool once = false;                           // end after the first delivery
    std::optional<std::uint64_t> pulse_seconds;  // end with PULSE_TRIGGER after this long without a message
};

// Writes one "EVENT {json}" line per message on standard output, records each
// as delivered and leaves its file in place. Looks at the inbox every few
// tens of milliseconds, sleeping in between. Ends with exit code 0 after the
// first delivery with `once`, at the pulse, or when the perch is stopped
// (ready removed, record marked stopped) or taken over by another process.
int listen_on_perch(const Perch& perch, const ListenOptions& options);

}  // namespace tool
