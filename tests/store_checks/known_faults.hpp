#pragma once

// The list of faults the store checks find in today's stand-in and that are
// being fixed (known_faults.txt): a finding it names is reported as known and
// does not fail the run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace store_checks {

// One entry, a line of five fields split by " | ": the operation (or
// "concurrent" for the concurrent check), the fault put in (KILL, ENOSPC,
// EIO, EMFILE, or * for any or none), the invariant, a text the finding's
// detail holds (empty for any), and what the fault is.
struct KnownFault {
    std::string operation, fault, invariant, detail, description;
    int matched = 0;
};

class KnownFaults {
public:
    // Reads `file`; none when it is empty. A malformed entry throws
    // test_support::CaseFailure naming its line.
    explicit KnownFaults(const std::filesystem::path& file);

    // The entry that names this finding, counted as matched; null when none does.
    const KnownFault* match(std::string_view operation, std::string_view fault, std::string_view invariant,
                            std::string_view detail);
    const std::vector<KnownFault>& entries() const { return entries_; }

private:
    std::vector<KnownFault> entries_;
};

}  // namespace store_checks
