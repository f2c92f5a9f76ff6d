#pragma once

// The tool's data folder: veskery/ under the data root, one directory per
// perch. It is opened once per command, and everything below it is reached
// from the opened directory without following links (platform/directory.hpp).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory.hpp"

namespace tool {

// How long a command waits for another one that holds a perch's lock. The
// longest holder is a `live start` waiting for its wrapper to come up.
inline constexpr std::chrono::seconds kPerchLockWait{30};

// veskery/ under `data_root`, which is created with its parents first. Fails
// naming the path when veskery is a link, not a directory, or unreadable.
platform::Directory create_veskery(const std::filesystem::path& data_root);

// The same without creating anything: nothing when veskery does not exist
// (no perch was ever registered). Anything else that keeps it from being
// read is a failure, never an empty data folder.
std::optional<platform::Directory> open_veskery(const std::filesystem::path& data_root);

// The lock of perch `id`, held: veskery/.locks/<id>.lock, where no perch
// name can be. Everything that reads a perch's state and changes it on what
// it read (registering a listener, placing a message, emptying an inbox,
// moving a psyche perch) takes one, so "the caller holds the lock" is a
// parameter the compiler checks, not a comment. The system releases the lock
// when its holder ends, however it ends. See README.md beside this header.
class PerchLock {
public:
    PerchLock(PerchLock&&) = default;
    PerchLock& operator=(PerchLock&&) = default;

    // The perch id this lock is for.
    const std::string& id() const { return id_; }

    // Stops the program with a message when this is not the lock of `id`: a
    // store function handed the wrong lock is a programming error.
    void require_for(std::string_view id) const;

    // What the id's holders hand on to the next one, kept in the lock file
    // (platform::FileLock::read_note): `send` keeps the time of the last
    // message there. Empty when nothing was kept. Fails naming the lock file.
    std::string read_note() const;
    // Replaces it, on the disk before this returns.
    void write_note(std::string_view note) const;

private:
    friend PerchLock lock_perch(const platform::Directory& veskery, std::string_view id);
    friend std::optional<PerchLock> try_lock_perch(const platform::Directory& veskery, std::string_view id);
    PerchLock(std::string id, platform::FileLock held, std::filesystem::path path)
        : id_(std::move(id)), held_(std::move(held)), path_(std::move(path)) {}

    std::string id_;
    platform::FileLock held_;
    std::filesystem::path path_;  // of the lock file, for messages
};

// Takes perch `id`'s lock, waiting at most kPerchLockWait for its holder.
// `send` and a relocating `live start` take it, so a message is never written
// into a folder that is being moved; two polls never both find an id free.
PerchLock lock_perch(const platform::Directory& veskery, std::string_view id);
// The same without waiting: nothing while another command holds it.
std::optional<PerchLock> try_lock_perch(const platform::Directory& veskery, std::string_view id);

}  // namespace tool
