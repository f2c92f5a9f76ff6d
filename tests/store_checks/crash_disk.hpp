#pragma once

// A real file system whose power can be cut: ext4 in an image file, mounted
// through a loop device, and the image copied as a power loss leaves it.
//
// The loop device writes what it receives into its image file; the image
// file therefore holds what the block device got, and what ext4 keeps only
// in the kernel's page cache (data not written back, a journal transaction
// not committed) is not in it. A copy of the image taken at an instant is
// the disk a power loss at that instant leaves; mounting the copy replays its
// journal, as the boot after it would. The disk is mounted with a journal
// commit interval of an hour, so that in a step nothing reaches the block
// device but what a program flushes (fsync, fdatasync, syncfs): the state a
// step finds does not depend on when the kernel would have written back.
//
// Linux only, and root only: a loop device and a mount need it. Mounts are
// made in a mount namespace of this process's own, so no other process on
// the machine sees them and none outlives the process, however it ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace store_checks {

namespace fs = std::filesystem;

// Why a disk cannot be had here (not root, no loop device, no mkfs.ext4), in
// words a person reads; none when nothing is missing that can be told
// before trying.
std::optional<std::string> crash_disk_missing();

// Makes the mounts of this process its own: a mount namespace whose mounts
// reach no other process and go when its last process ends. Call it while
// the process has one thread (the kernel refuses it to a process with more).
// The reason when it cannot.
std::optional<std::string> enter_own_mount_namespace();

// The file system that holds `inside`, flushed (syncfs): everything
// written to it so far is on its block device. Throws
// test_support::CaseFailure when it cannot be.
void flush_file_system(const fs::path& inside);

// Makes `image` (`size` bytes) an empty ext4 file system as mkfs.ext4 lays
// one out by default, with a journal large enough that a step's changes never
// force a commit, and a root folder open to its owner alone. Throws
// test_support::CaseFailure, naming what failed.
void make_ext4_image(const fs::path& image, std::uint64_t size);

// The file system in `image` mounted at the folder `at` (which must exist)
// through a loop device, with mount options `options`, until this ends; the
// loop device goes with the mount. Throws test_support::CaseFailure when it
// cannot be mounted.
class LoopMount {
public:
    LoopMount(const fs::path& image, const fs::path& at, const std::string& options);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    // Everything written to the file system so far, on the block device.
    void flush() const;
    // Unmounts now; what still holds a file there keeps the old file system
    // until it lets go.
    void unmount() noexcept;

private:
    fs::path at_;
    bool mounted_ = false;
};

// tmpfs mounted at `at` until this ends.
class TmpfsMount {
public:
    explicit TmpfsMount(const fs::path& at);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

private:
    fs::path at_;
};

// The commit interval of a disk that only flushes reach, in seconds.
inline constexpr int kLongCommitSeconds = 3600;

// A copy of an ext4 image mounted at `at` with the long commit interval; its
// power can be cut once.
class CrashDisk {
public:
    // `blank` is the image to start from, `folder` where this disk's images
    // are kept.
    CrashDisk(const fs::path& blank, const fs::path& folder, const fs::path& at);

    // What lies on the disk so far, as if written long ago: flushed.
    void settle() const;
    // The power cut now: the image copied as the block device holds it, the
    // disk unmounted, and the copy mounted at the same folder, its journal
    // replayed. Call it once every process that used the disk has ended.
    void lose_power();

private:
    fs::path folder_;
    fs::path at_;
    std::optional<LoopMount> mount_;
};

}  // namespace store_checks
