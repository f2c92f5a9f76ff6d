#pragma once

// Descriptors kept above the standard three. A child gets its streams by
// dup2 onto 0, 1 and 2; were one of the descriptors it copies from itself 0,
// 1 or 2 (this process may have been started with a standard stream closed),
// placing one stream could overwrite another before it is copied.

#include "platform/posix/unique_fd.hpp"

namespace platform::posix {

// Moves `fd` above the standard three, close-on-exec. False (errno set, `fd`
// unchanged) when it cannot be moved.
bool lift_above_stdio(UniqueFd& fd);

// Opens `path` with `flags` (plus O_CLOEXEC; mode 0600 should it be created),
// above the standard three. Empty, with errno set, when that fails.
UniqueFd open_above_stdio(const char* path, int flags);

}  // namespace platform::posix
