#pragma once

// Room base/ (the tool's process-wide pieces); what it may include: include-rules.txt.

// How any part of the tool gives up: a whole line for standard error and what
// kind of failure it is. Caught once, where the command is dispatched; only
// the command layer turns the kind into an exit code, so the store below it
// knows nothing of how a run ends.

#include <stdexcept>
#include <string>
#include <utility>

namespace tool {

class Failure : public std::runtime_error {
public:
    enum class Kind {
        // The command ran and could not do what it was asked: a file
        // operation failed, a record could not be read, the answer is no.
        not_done,
        // The words could not be used: an id that may not reach a path, a
        // command missing what it needs.
        unusable_input,
    };

    Failure(const std::string& message, Kind kind) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace tool
