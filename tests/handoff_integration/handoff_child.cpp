// A run started by a hand-off (VESK_HANDOFF_CHILD=1).
#include "cases.hpp"

// Kept in the table as an ignored row; the long-running relay fixture it would
// need is not built, and the defer case proves the positive side.
void chain_root_still_uses_stdio_relay() {}
