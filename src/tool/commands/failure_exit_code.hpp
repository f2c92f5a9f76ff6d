#pragma once

// The one place a failure becomes an exit code: the folders below the command
// layer say what went wrong, the command layer says how the run ends.

#include "tool/base/exit_codes.hpp"
#include "tool/base/failure.hpp"

namespace tool {

constexpr int exit_code_for(Failure::Kind kind) {
    switch (kind) {
        case Failure::Kind::unusable_input: return kExitUsage;
        case Failure::Kind::not_done: return kExitFailure;
    }
    return kExitFailure;
}

}  // namespace tool
