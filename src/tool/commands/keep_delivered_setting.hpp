#pragma once

// How many delivered messages a listener keeps, as the environment asks: read
// here, where the command starts, and handed to the store, which reads no
// environment of its own.

#include <cstddef>

namespace tool {

// The retention VESK_KEEP_DELIVERED asks for, else kDefaultKeepDelivered. A
// number past the largest count keeps every delivered message; a value that
// is not a whole number is reported on standard error and not used.
std::size_t keep_delivered_setting();

}  // namespace tool
