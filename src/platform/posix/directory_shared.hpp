#pragma once

// What the POSIX side of directory.hpp shares between its files: the flags
// of every open and the wording of its errors.

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/directory.hpp"

namespace platform::posix {

// Flags every open of an entry carries: never follow a link at the name,
// never wait on a FIFO or device, never become a controlling terminal, and
// never reach a child.
inline constexpr int kEntryOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

inline int fd_of(const OwnedHandle& handle) { return static_cast<int>(handle.get()); }

// The error for `error_number`, set by a call on no entry in particular.
FileError system_error(int error_number);

// The error for a failed call that set `error_number` on the entry `name` of
// `dir_fd`: a link or a special file is named as such, not by the system's
// terse code for it.
FileError entry_error(int dir_fd, const char* name, int error_number);

// The error for an opened object that is not a regular file.
FileError not_regular(mode_t mode);

// Reads the regular file open at `fd` to its end, refusing one larger than
// `max_bytes` without reading it.
FileResult<std::string> read_opened(int fd, std::uint64_t max_bytes);

}  // namespace platform::posix
