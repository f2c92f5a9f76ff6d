#pragma once

// Serving a registered perch: delivering its inbox messages as they come.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/directory.hpp"
#include "tool/perch/delivery_marks.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

struct ListenOptions {
    bool once = false;                                   // end after the first delivery
    std::optional<std::uint64_t> pulse_seconds;          // end with PULSE_TRIGGER after this long without a message
    std::size_t keep_delivered = kDefaultKeepDelivered;  // retention (delivery_marks.hpp)
    // Whether an EVENT line carries the message's content. A poll under the
    // psyche wrapper writes into the agent's log, which keeps names only.
    bool contents = true;
};

// Writes one "EVENT {json}" line per message on standard output and marks
// each delivered only once that line reached the stream; a failed write, or
// a mark that cannot be made, throws a Failure with the message
// still pending. The file stays in place until retention removes it. Before
// each delivery the listener makes sure it still holds the perch, so a
// takeover or a stop costs at most the message in flight. A message that
// cannot be read now is reported and tried again later; one larger than
// kMaxMessageBytes is reported and passed over. Looks at the inbox every few
// tens of milliseconds. Returns after the first delivery with
// `once`, at the pulse, when the perch is stopped (ready removed, record
// marked stopped) or taken over by another process, or when the program is
// asked to end (platform::termination_requested), never in the middle of a
// delivery.
//
// `first_pending` is what the claim found pending (backlog.hpp), oldest
// first: offered before the inbox is looked at, so a `poll --once` lists no
// inbox when a backlog holds.
//
// `veskery` is the data folder, for the id's lock: a message its sender
// staged and could not make pending is placed from here (message_placement.hpp).
void listen_on_perch(const platform::Directory& veskery, const Perch& perch, const platform::Directory& inbox,
                     DeliveryMarks& delivered, const ListenOptions& options, std::vector<std::string> first_pending);

}  // namespace tool
