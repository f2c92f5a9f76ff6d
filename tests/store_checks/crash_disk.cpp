#include "store_checks/crash_disk.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/tool_command.hpp"

namespace store_checks {

using namespace test_support;
using namespace std::chrono_literals;

namespace {

std::string shown(const fs::path& path) { return platform::path_to_utf8(path); }

std::string error_text(int error) { return std::strerror(error); }

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// mkfs.ext4 where Debian's e2fsprogs puts it, or on the PATH.
std::optional<fs::path> mkfs_ext4() {
    std::vector<fs::path> places{"/usr/sbin", "/sbin"};
    if (const auto path = platform::get_env("PATH")) {
        std::string_view rest = *path;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            places.push_back(platform::path_from_utf8(rest.substr(0, colon)));
            rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        }
    }
    for (const auto& place : places)
        if (!place.empty() && ::access((place / "mkfs.ext4").c_str(), X_OK) == 0) return place / "mkfs.ext4";
    return std::nullopt;
}

// A free loop device attached to `image`, detaching itself once the last
// user lets go. Another program may take the device the kernel offered
// first; then the next one is tried.
Descriptor attach_loop(const fs::path& image) {
    const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) fail("no loop device can be had: /dev/loop-control: {}", error_text(errno));
    const Descriptor backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (backing.get() < 0) fail("cannot open the disk image {}: {}", shown(image), error_text(errno));
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) fail("no loop device can be had: LOOP_CTL_GET_FREE: {}", error_text(errno));
        const std::string device = fmt::format("/dev/loop{}", number);
        Descriptor loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.get() < 0) fail("no loop device can be had: {}: {}", device, error_text(errno));
        loop_config config{};
        config.fd = static_cast<__u32>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) return loop;
        if (errno != EBUSY) fail("cannot attach {} to {}: {}", shown(image), device, error_text(errno));
    }
    fail("cannot attach {} to a loop device: every free one was taken first", shown(image));
}

std::string device_of(int loop) {
    loop_info64 info{};
    if (::ioctl(loop, LOOP_GET_STATUS64, &info) != 0) fail("cannot read a loop device's number: {}", error_text(errno));
    return fmt::format("/dev/loop{}", info.lo_number);
}

}  // namespace

std::optional<std::string> crash_disk_missing() {
    if (::geteuid() != 0)
        return fmt::format("it needs root, to attach a loop device and mount ext4 (this runs as uid {})", ::geteuid());
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        return fmt::format("no loop device can be had: /dev/loop-control: {}", error_text(errno));
    if (!mkfs_ext4()) return "mkfs.ext4 is not installed (Debian's e2fsprogs): not in /usr/sbin, /sbin or the PATH";
    return std::nullopt;
}

std::optional<std::string> enter_own_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0)
        return fmt::format("cannot make a mount namespace of its own (unshare): {}", error_text(errno));
    // Mounts made from here on stay in this namespace, whatever the
    // machine's mounts propagate.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fmt::format("cannot make its mounts private: {}", error_text(errno));
    return std::nullopt;
}

void flush_file_system(const fs::path& inside) {
    const Descriptor file(::open(inside.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0 || ::syncfs(file.get()) != 0)
        fail("cannot flush the file system of {}: {}", shown(inside), error_text(errno));
}

void make_ext4_image(const fs::path& image, std::uint64_t size) {
    const auto mkfs = mkfs_ext4();
    if (!mkfs) fail("mkfs.ext4 is not installed (Debian's e2fsprogs)");
    {
        const Descriptor file(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0 || ::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
            fail("cannot make the disk image {}: {}", shown(image), error_text(errno));
    }
    // The journal is written out and the inode tables zeroed now, so that no
    // kernel thread writes them while a step runs; 8 MiB of journal holds
    // far more than a step changes, so nothing commits for want of room.
    ToolCommand command(*mkfs);
    command
        .args({"-q", "-F", "-b", "4096", "-N", "4096", "-J", "size=8", "-E", "lazy_itable_init=0,lazy_journal_init=0",
               platform::path_to_utf8(image)})
        .timeout(60s);
    const ToolOutput out = command.output("failed to run mkfs.ext4");
    if (out.exit_code() != 0)
        fail("mkfs.ext4 failed on {} (exit {}): {}", shown(image), out.exit_code(), out.stderr_text());
    // Its root, the data folder, private as the tool makes its folders.
    const fs::path at = image.parent_path() / (image.filename().string() + ".mnt");
    fs::create_directory(at);
    {
        LoopMount mounted(image, at, "");
        if (::chmod(at.c_str(), 0700) != 0) fail("cannot chmod the disk's root {}: {}", shown(at), error_text(errno));
    }
    fs::remove(at);
}

LoopMount::LoopMount(const fs::path& image, const fs::path& at, const std::string& options) : at_(at) {
    const Descriptor loop = attach_loop(image);
    const std::string device = device_of(loop.get());
    if (::mount(device.c_str(), at.c_str(), "ext4", 0, options.c_str()) != 0)
        fail("cannot mount the ext4 image {} ({}) at {} with options \"{}\": {}", shown(image), device, shown(at),
             options, error_text(errno));
    mounted_ = true;
}

LoopMount::~LoopMount() { unmount(); }

void LoopMount::flush() const { flush_file_system(at_); }

void LoopMount::unmount() noexcept {
    if (!mounted_) return;
    mounted_ = false;
    // Detached at once: a process that still holds a file there (one just
    // killed, not yet reaped) keeps the old file system until it lets go,
    // and the loop device goes after it.
    ::umount2(at_.c_str(), MNT_DETACH);
}

TmpfsMount::TmpfsMount(const fs::path& at) : at_(at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256m,mode=0700") != 0)
        fail("cannot mount tmpfs at {}: {}", shown(at), error_text(errno));
}

TmpfsMount::~TmpfsMount() { ::umount2(at_.c_str(), MNT_DETACH); }

CrashDisk::CrashDisk(const fs::path& blank, const fs::path& folder, const fs::path& at) : folder_(folder), at_(at) {
    const fs::path image = folder_ / "disk.img";
    fs::copy_file(blank, image);
    fs::create_directories(at_);
    mount_.emplace(image, at_, fmt::format("commit={}", kLongCommitSeconds));
}

void CrashDisk::settle() const { mount_->flush(); }

namespace {

// `from` copied whole into the new file `to`, read through the page cache:
// what the loop device wrote, whether or not the host has written it back.
void copy_image(const fs::path& from, const fs::path& to) {
    const Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    const Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (in.get() < 0 || out.get() < 0) fail("cannot copy the disk image {}: {}", shown(from), error_text(errno));
    for (;;) {
        const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 24, 0);
        if (copied == 0) return;
        if (copied < 0 && errno != EINTR) fail("cannot copy the disk image {}: {}", shown(from), error_text(errno));
    }
}

}  // namespace

void CrashDisk::lose_power() {
    const fs::path image = folder_ / "disk.img";
    const fs::path after = folder_ / "after-power-loss.img";
    copy_image(image, after);
    mount_.reset();
    fs::remove(image);
    mount_.emplace(after, at_, fmt::format("commit={}", kLongCommitSeconds));
}

}  // namespace store_checks
