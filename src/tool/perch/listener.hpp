#pragma once

// Serving a registered perch: delivering its inbox messages as they come.

#include <cstdint>
#include <optional>

#include "tool/perch/delivery_record.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

struct ListenOptions {
    bool once = false;                           // end after the first delivery
    std::optional<std::uint64_t> pulse_seconds;  // end with PULSE_TRIGGER after this long without a message
};

// Writes one "EVENT {json}" line per message on standard output and records
// each as delivered only once that line reached the stream; a failed write
// ends the run (exit code 1) with the message still pending. The file stays
// in place. Before each delivery the listener makes sure it still holds the
// perch, so a takeover costs at most the message in flight. A message that
// cannot be read now is reported and tried again later; one larger than
// kMaxMessageBytes is reported and passed over. Looks at the inbox every few
// tens of milliseconds. Ends with exit code 0 after the first delivery with
// `once`, at the pulse, or when the perch is stopped (ready removed, record
// marked stopped) or taken over by another process.
int listen_on_perch(const Perch& perch, DeliveryRecord& delivered, const ListenOptions& options);

}  // namespace tool
