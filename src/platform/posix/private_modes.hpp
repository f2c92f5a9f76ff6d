#pragma once

// What the program creates is its owner's alone: folders 0700, files 0600,
// whatever the umask. The modes are given at creation, which the umask can
// only narrow; a umask that takes away the owner's own bits (0277, say) would
// leave a folder the program cannot write into, so what was just created is
// then set to the exact mode. Folders and files that were there before are
// left as they are: another program may rely on how they are shared.

#include <sys/types.h>

namespace platform::posix {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;

// Opens the entry `name` of `dir_fd` with `flags`, which hold O_CREAT: a file
// it creates gets kPrivateFileMode exactly. -1 with errno set on failure.
int open_private(int dir_fd, const char* name, int flags);

// Creates the folder `name` of `dir_fd` with kPrivateDirMode, as mkdirat
// does (-1 with errno set, EEXIST included).
int mkdir_private(int dir_fd, const char* name);

}  // namespace platform::posix
