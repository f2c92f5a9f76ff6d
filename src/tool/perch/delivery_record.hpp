#pragma once

// The delivery record of a perch: the names of the inbox messages delivered
// already, one JSON string per line, appended as each is delivered. It is
// read once when a listener starts and held as a set, so delivering costs the
// same however many messages came before.
//
// Names are kept exactly as the file system gives them: a name that is not
// UTF-8 is written as "/" and the hex of its bytes, a form no real name can
// take ('/' never occurs in one), so every file matches its line.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/directory.hpp"
#include "tool/perch/perch.hpp"

namespace tool {

// A record larger than this is refused: every message it lists would be
// delivered again if it were taken as empty.
inline constexpr std::uint64_t kMaxDeliveryRecordBytes = std::uint64_t{16} << 20;

class DeliveryRecord {
public:
    // The perch's record, read once; an absent one is empty. A line that is
    // not a name (a write cut short by a crash) is reported and passed over.
    // Fails naming the file when it is a link, a special file or too large.
    static DeliveryRecord load(const Perch& perch);

    const std::unordered_set<std::string>& names() const { return names_; }

    // Records `name` as delivered: one line appended. Fails naming the file.
    void add(const Perch& perch, const std::string& name);

    // Rewrites the record without the names whose files are no longer in
    // `inbox`, when they are many. Only for a perch no other listener holds:
    // one would go on appending to the replaced file.
    void drop_missing(const Perch& perch, const platform::Directory& inbox);

private:
    std::unordered_set<std::string> names_;
    std::optional<platform::AppendFile> file_;
};

}  // namespace tool
