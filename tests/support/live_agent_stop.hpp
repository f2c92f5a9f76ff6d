#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "support/tool_command.hpp"

// Stops a live agent on every way out of a case, pass or fail, so nothing the
// agent started outlives the case. Declare it after the home it lives in: it
// must run before the home is removed. The stop's outcome never fails a case.
class StopLiveOnExit {
public:
    StopLiveOnExit(std::filesystem::path home, std::string id) : home_(std::move(home)), id_(std::move(id)) {}
    ~StopLiveOnExit() {
        try {
            stop_live(home_, id_);
        } catch (...) {
            // Best effort: an exception must not end the program during unwinding.
        }
    }
    StopLiveOnExit(const StopLiveOnExit&) = delete;
    StopLiveOnExit& operator=(const StopLiveOnExit&) = delete;

private:
    std::filesystem::path home_;
    std::string id_;
};
