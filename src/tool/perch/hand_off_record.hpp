#pragma once

// What a perch leaves for the copy of the tool it is handed to. A copy the
// plugin manifest names may be an earlier one, which knows no delivery marks
// and keeps its deliveries in delivered.jsonl (legacy_delivery_record.hpp):
// it would deliver every retained message again. So before a hand-off the
// perch's delivered messages are also listed there, the way such a copy
// reads them; a listener of this version turns the record back into marks
// (which exist already) and removes it, the names the earlier copy added
// included, so neither copy delivers what the other did.

#include "tool/perch/perch.hpp"

namespace tool {

// Writes delivered.jsonl, atomically, listing every message of the perch
// marked delivered and every name a record already there lists. Bounded by
// retention, as the marks are. Nothing when nothing is delivered. Throws a
// Failure naming the file when it cannot be written.
void write_hand_off_record(const Perch& perch);

}  // namespace tool
