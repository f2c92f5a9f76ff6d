#pragma once

// Faults of the store that the searches found and that are not mended yet.
// A finding of one is shown as KNOWN, with what the fault is, and does not
// fail the run, so that CI still fails on every other finding. Each entry
// goes with the change to the store that mends its fault.

#include <string_view>

namespace store_checks {

struct KnownFault {
    std::string_view search;     // an orderings pair's name, or "concurrent"
    std::string_view invariant;  // the invariant its findings say is broken
    std::string_view detail;     // a part of every such finding's detail; empty: any
    std::string_view what;       // the fault, for the reader
};

// The known fault a finding of `search` is, if it is one.
const KnownFault* known_fault(std::string_view search, std::string_view invariant, std::string_view detail);

}  // namespace store_checks
