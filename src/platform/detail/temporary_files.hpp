#pragma once

// The temporary files of Directory::write_atomically: how they are named, and
// how one left behind by a writer that was killed before its rename is told
// from one still being written. Shared by both platforms' directory code.

#include <string>
#include <string_view>

#include "platform/directory.hpp"

namespace platform::detail::temporary_files {

// ".<name>.<unique part>.tmp": hidden, so a listing that skips names starting
// with '.' never takes it for the finished file, and the writer's process id
// is in it. A long name is cut to its first 96 bytes there.
std::string name_for(std::string_view final_name);

// Removes from `dir` every temporary file whose writer is gone (no process of
// that id runs) or that is older than any write takes, leaving those of live
// writers alone. Best effort: a temporary it cannot remove stays.
void remove_stale(const Directory& dir);

}  // namespace platform::detail::temporary_files
