#pragma once

// A security descriptor whose one entry gives the user this process runs as
// every right, and nobody else any: for what must be this user's alone (the
// pipes a captured run's output comes through).

#include <windows.h>

#include <vector>

namespace platform::windows {

class OwnerOnly {
public:
    // The descriptor for SECURITY_ATTRIBUTES; null when this process's user
    // could not be read, and then the system's default applies.
    static SECURITY_DESCRIPTOR* descriptor();

private:
    OwnerOnly();
    std::vector<unsigned char> user_;  // TOKEN_USER and the SID it points into
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    bool made_ = false;
};

}  // namespace platform::windows
